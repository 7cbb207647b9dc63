#pragma once
// The artifacts an opened bundle keeps mapped, for the models that load one (a compiled transformer
// package) from the very file the bundle checked.

#include <memory>
#include <string>
#include <string_view>

#include "bundle/mapped_file.hpp"
#include "quorvel/bundle.hpp"

namespace quorvel::detail {

// One artifact kept mapped for the bundle's life: its path as written and its manifest checksum.
struct BundleArtifact {
    std::string path;
    std::string sha256;
    std::unique_ptr<MappedFile> file;
};

// The artifact the manifest lists under `relative` (compared after lexical normalisation, so "./a" is "a"),
// or null when none is listed there.
const BundleArtifact* find_bundle_artifact(const ModelBundle& bundle, std::string_view relative);

}  // namespace quorvel::detail
