#pragma once
// Mends ill-formed BIOES tag sequences in place: a dangling I- or B- closes its entity, an E- or I- without
// a start opens one, and a lone B- or E- becomes S-. Tags shorter than two bytes, and prefixes other than
// "B-", "I-" and "E-", are never changed.

#include <string>
#include <vector>

namespace quorvel::detail {

void repair_bioes(std::vector<std::string>& tags);

}  // namespace quorvel::detail
