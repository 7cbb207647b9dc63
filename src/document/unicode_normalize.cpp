/*
 * Applies NFKC, then case folding, then NFC to UTF-8 text with ICU. The input is converted to a
 * UTF-16 UnicodeString and normalised with NFKC. It is then folded with foldCase(0), which uses
 * the default folding, and recomposed with NFC. Finally it is written back as UTF-8 through a byte
 * sink into a std::string. The ICU status is checked after each step, and any failure becomes
 * std::runtime_error with the step's message followed by ICU's error name.
 */
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include "document/unicode.hpp"

namespace quorvel::detail {
namespace {

[[noreturn]] void throw_icu(const char* what, UErrorCode status) {
    throw std::runtime_error(std::string(what) + u_errorName(status));
}

}  // namespace

std::string unicode_nfkc_casefold_nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns the normalizer instances, so they are only borrowed here and never deleted.
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status) || nfkc == nullptr) throw_icu("ICU could not initialize the NFKC normalizer: ", status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) throw_icu("ICU could not initialize the NFC normalizer: ", status);

    // ICU lengths are 32-bit; a longer text would be cut short (or read as
    // NUL-terminated) instead of normalised.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::length_error("text is too long for ICU normalization");
    }
    // Ill-formed input becomes U+FFFD here rather than an error.
    const icu::UnicodeString input =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString folded = nfkc->normalize(input, status);
    if (U_FAILURE(status)) throw_icu("ICU NFKC normalization failed: ", status);
    // Folding can leave text that is not in NFC form, so NFC is applied again afterwards.
    folded.foldCase(0);
    const icu::UnicodeString composed = nfc->normalize(folded, status);
    if (U_FAILURE(status)) throw_icu("ICU NFC normalization failed: ", status);

    std::string out;
    // The UTF-16 length is only a first guess at the size; the sink grows out as needed.
    out.reserve(static_cast<std::size_t>(composed.length()));
    icu::StringByteSink<std::string> sink(&out);
    composed.toUTF8(sink);
    return out;
}

}  // namespace quorvel::detail
