#pragma once
// One declaration per network: every tensor it reads, by name, with its expected shape in terms of the
// configuration and vocabularies, the kind of values it holds, whether it is required, and the layer member
// its view goes to. Loading checks every declared tensor before any layer sees one, because the fused kernels
// and the hand-written loops trust shapes: a bundle comes from outside, and a tensor that does not fit must be
// refused by name at load, not met as a library error (or a read past its bytes) at the first sentence.
//
// Presence is checked as each tensor is declared, in declaration order, so a layer count from the
// configuration can never run past what the bundle holds; shapes and dtypes are checked by `load`, unless a
// model whose loading compares shapes before it looks for later tensors asks for them earlier.

#include <ATen/core/Tensor.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bundle/tensor_error.hpp"

namespace quorvel::nn {

using detail::TensorError;

// One declared dimension: exactly `lo` when `hi` equals it, otherwise any size from `lo` to `hi`; or, with
// `same_as`, the size of dimension `same_dim` of another tensor declared before it, plus `plus` (for sizes no
// configuration key gives, such as a hidden layer's width that the next layer must agree with). A dimension
// given its own `message` is refused with that text (a check the model's profile names) instead of the
// generic shape message; those checks come before every other shape check. A tensor of another rank gets
// the first message of its shape, one of the right rank the message of the first such dimension it misfits.
struct Dim {
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    std::string_view message;
    std::string same_as;
    std::int64_t same_dim = 0;
    std::int64_t plus = 0;

    Dim(std::int64_t exact) : lo(exact), hi(exact) {}  // NOLINT: shapes read {rows, width}
    Dim(std::int64_t exact, std::string_view own_message) : lo(exact), hi(exact), message(own_message) {}
    static Dim at_least(std::int64_t low, std::string_view own_message = {}) {
        Dim dim(low, own_message);
        dim.hi = std::numeric_limits<std::int64_t>::max();
        return dim;
    }
    static Dim any() { return at_least(0); }
    static Dim of(std::string tensor, std::int64_t dimension, std::int64_t plus = 0) {
        Dim dim = any();
        dim.same_as = std::move(tensor);
        dim.same_dim = dimension;
        dim.plus = plus;
        return dim;
    }

    bool fits(std::int64_t size) const noexcept { return size >= lo && size <= hi; }
};
using Shape = std::vector<Dim>;

// What a declared tensor holds: learned numbers in any floating dtype (a tensor stored in another floating
// dtype than most of its network's is converted to theirs once, at load), or integers (kept as stored).
enum class Values { floating, integers };

// How one model kind words a refusal; each text is followed by the tensor's name between single quotes.
struct TensorWording {
    std::string missing;  // "missing POS tensor: "
    std::string shape;    // "POS tensor has an unexpected shape: "
    std::string dtype;    // "POS tensor has an unexpected dtype: "

    // The wording most models use, after their kind's name ("POS").
    static TensorWording of_kind(const std::string& kind) {
        return {"missing " + kind + " tensor: ", kind + " tensor has an unexpected shape: ",
                kind + " tensor has an unexpected dtype: "};
    }
};

class TensorDeclaration {
public:
    // The view of a name, or an undefined tensor when the bundle has none (a lookup may instead throw its own
    // missing-tensor error, as a bundle's does).
    using Lookup = std::function<at::Tensor(const std::string& name)>;

    // Over a model's weight table (every tensor of its bundle viewed once, by name).
    TensorDeclaration(const std::unordered_map<std::string, at::Tensor>& table, TensorWording wording);
    TensorDeclaration(Lookup lookup, TensorWording wording);
    TensorDeclaration(const TensorDeclaration&) = delete;
    TensorDeclaration& operator=(const TensorDeclaration&) = delete;

    struct Options {
        bool required = true;  // an absent optional tensor leaves its slot undefined
        Values values = Values::floating;
    };

    // Declares `name` of `shape`. A missing required tensor fails here. Once `load` has checked everything,
    // the view goes to `slot`, which must stay where it is until then.
    void tensor(std::string name, Shape shape, at::Tensor& slot, Options options);
    void tensor(std::string name, Shape shape, at::Tensor& slot) { tensor(std::move(name), std::move(shape), slot, {}); }
    // Fails as a missing tensor unless `name` is present: counts from the configuration are checked against
    // the bundle one by one this way before anything is sized by them.
    void require(const std::string& name) const;
    bool contains(const std::string& name) const;
    // Runs once every slot is filled, in the order given: layers that prepare their weights or check what
    // shapes cannot say.
    void then(std::function<void()> step);

    // Checks every declared tensor (the shapes the model's profile names first, then per tensor its dtype and
    // whole shape), converts floating tensors of a minority dtype, fills the slots and runs the steps. Every
    // refusal is a TensorError with the model's wording.
    void load();

    // Runs now, on the tensors declared so far, the checks the model's profile names (the dimensions given a
    // message of their own), before any tensor declared after them is looked for: for a model that compares
    // one group of tensors before it looks for the next. Every other check still waits for `load`.
    void check_named_shapes();
    // While on, each tensor is checked whole (its profile's own message, its dtype, its whole shape) as soon
    // as it is found, before the next one is looked for: for a model that takes its tensors one at a time.
    // Gives back the setting it replaces.
    bool check_each(bool on);

    // Tensors declared from here on (and refusals of `refuse_shape`) word a misfit shape with `shape` instead
    // of the model's generic text: a layer whose misfits the model names apart, such as its recurrent
    // weights. Gives back the text it replaces, to be restored after that layer.
    std::string word_shapes(std::string shape);

    // Refusals in the model's wording, for the checks of the steps.
    [[noreturn]] void refuse_shape(const std::string& name) const;
    const TensorWording& wording() const noexcept { return wording_; }

private:
    struct Entry {
        std::string name;
        Shape shape;
        at::Tensor* slot;
        Options options;
        at::Tensor view;  // undefined when an optional tensor is absent
        std::string shape_wording;
    };

    at::Tensor find(const std::string& name) const;
    // Sizes `entry` takes from the tensors declared before it.
    void take_sizes(Entry& entry) const;
    // The checks the model's profile names (sizes taken first), and the dtype and whole shape.
    void check_named(Entry& entry) const;
    void check_fit(const Entry& entry) const;
    void check_whole(Entry& entry) const;

    Lookup lookup_;
    TensorWording wording_;
    std::vector<Entry> entries_;
    std::vector<std::function<void()>> steps_;
    std::size_t named_checked_ = 0;  // entries whose named checks have run
    bool check_each_ = false;
};

}  // namespace quorvel::nn
