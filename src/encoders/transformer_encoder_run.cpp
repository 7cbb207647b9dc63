// Model runs of TransformerEncoder: one run over given ids, and word encoding in overlapping windows.

#include <ATen/ATen.h>
#include <torch/csrc/inductor/aoti_package/model_package_loader.h>

#include "encoders/subword_windows.hpp"
#include "encoders/transformer_encoder_impl.hpp"

namespace quorvel {

namespace {

// The ids (or mask) as an int64 [1, count] tensor over the caller's memory; the package only reads it.
at::Tensor row_of(const std::int64_t* values, std::size_t count) {
    // The tensor borrows the caller's buffer through a no-op deleter, so that buffer must stay
    // alive until the run returns. The const_cast only satisfies from_blob's signature.
    return at::from_blob(const_cast<std::int64_t*>(values), {1, static_cast<std::int64_t>(count)}, [](void*) {},
                         at::TensorOptions().dtype(at::kLong));
}

// Zero rows that still carry the hidden width, dtype and device, so an empty result has the same
// column count as a full one.
at::Tensor empty_rows(std::int64_t width, const at::TensorOptions& options) { return at::empty({0, width}, options); }

}  // namespace

// Runs the package once on a batch of one row (ids and mask). It then accepts only a single
// float32 output shaped [1, count, hidden≥1] and drops the batch dimension. For example, 5 ids
// with hidden 768 give a [5, 768] tensor. Any std::exception from the loader is rethrown as
// TransformerError, with LibTorch's backtrace removed.
at::Tensor TransformerEncoder::Impl::run(const std::int64_t* ids, std::size_t count, const std::int64_t* mask) const {
    std::vector<at::Tensor> outputs;
    try {
        outputs = loader->run({row_of(ids, count), row_of(mask, count)}, nullptr);
    } catch (const std::exception& error) {
        throw TransformerError("AOTInductor transformer inference failed: " + detail::libtorch_error_text(error));
    }
    if (outputs.size() != 1) throw TransformerError("AOTInductor transformer must return exactly one tensor");
    const at::Tensor& output = outputs.front();
    if (output.scalar_type() != at::kFloat) throw TransformerError("AOTInductor transformer output must be float32");
    if (output.dim() != 3 || output.size(0) != 1 || output.size(1) != static_cast<std::int64_t>(count) ||
        output.size(2) < 1) {
        throw TransformerError("AOTInductor transformer output must have shape [1, subwords, hidden]");
    }
    // squeeze(0) is a view; contiguous gives callers a dense [count, hidden] block to narrow and
    // copy from.
    return output.squeeze(0).contiguous();
}

// Runs the given ids in one pass with no windowing, so any length limit is up to the package.
// Empty ids return a [0, 0] float tensor without calling the model.
at::Tensor TransformerEncoder::Impl::encode_ids(const std::vector<std::int64_t>& input_ids,
                                                const std::vector<std::int64_t>& attention_mask) const {
    if (input_ids.empty()) return at::empty({0, 0}, at::TensorOptions().dtype(at::kFloat));
    if (!attention_mask.empty() && attention_mask.size() != input_ids.size()) {
        throw TransformerError("transformer attention mask length does not match input ids");
    }
    // A copy, ones when none is given; the ids themselves are read in place.
    const std::vector<std::int64_t> mask =
        attention_mask.empty() ? std::vector<std::int64_t>(input_ids.size(), 1) : attention_mask;
    // The mask is a local vector borrowed by row_of, and it outlives the run because run returns
    // before this scope ends.
    return run(input_ids.data(), input_ids.size(), mask.data());
}

// Tokenizes with special ids, splits the subwords into windows of at most model_max_length, and
// runs each window. It stitches the rows back into one [count, hidden] sequence, then gathers the
// rows word_positions picks for the words.
at::Tensor TransformerEncoder::Impl::encode_words(const std::vector<std::string>& words, bool keep_endpoints) const {
    // Special ids are always added here; the encoding's own mask is not needed, every run sees all ones.
    const WordPieceEncoding encoding = tokenize(words, true);
    const std::vector<std::int64_t>& ids = encoding.input_ids;
    if (ids.empty()) return at::empty({0, 0}, at::TensorOptions().dtype(at::kFloat));
    const std::size_t count = ids.size();
    const std::vector<detail::SubwordWindow> windows = detail::subword_windows(count, model_max_length);
    // One buffer of ones serves every run. It is sized by the first window, whose end is its
    // length since it begins at 0, and each run reads only its own window's length from it.
    const std::vector<std::int64_t> ones(windows.front().end, 1);

    at::Tensor sequence;
    if (windows.size() == 1) {
        sequence = run(ids.data(), count, ones.data());
    } else {
        // Rows of `sequence` filled so far; each window appends after them.
        std::int64_t written = 0;
        for (const detail::SubwordWindow& window : windows) {
            const at::Tensor rows = run(ids.data() + window.begin, window.end - window.begin, ones.data());
            if (!sequence.defined()) {
                // The output's width is only known after the first run, so the full sequence is
                // allocated then, with the output's dtype and device.
                sequence = at::empty({static_cast<std::int64_t>(count), rows.size(1)}, rows.options());
            } else if (rows.size(1) != sequence.size(1)) {
                throw TransformerError("AOTInductor transformer hidden size changed across slices");
            }
            // The first `dropped` rows of a window repeat subwords already written and are
            // skipped. Example: count 10, windows [0,6) dropping 0 and [4,10) dropping 2: the
            // first writes rows 0–5, the second skips 2 and writes 4, leaving written = 10.
            const std::int64_t dropped = static_cast<std::int64_t>(window.dropped);
            if (rows.size(0) < dropped) throw TransformerError("AOTInductor transformer overlap exceeds final slice");
            const std::int64_t kept = rows.size(0) - dropped;
            // Stops rather than copying past the end; the count check below then decides whether
            // the rows written cover the sequence exactly.
            if (written + kept > sequence.size(0)) break;
            sequence.narrow(0, written, kept).copy_(rows.narrow(0, dropped, kept));
            written += kept;
        }
        if (written != static_cast<std::int64_t>(count)) {
            throw TransformerError("AOTInductor transformer slices did not reconstruct the subword sequence");
        }
    }

    // One subword row index per selected position, taken from the encoding's word ids;
    // index_select gathers them in this order into a new tensor.
    const std::vector<std::int64_t> positions = detail::word_positions(encoding.word_ids, words.size(), keep_endpoints);
    // No positions still gives [0, hidden] rather than [0, 0].
    if (positions.empty()) return empty_rows(sequence.size(1), sequence.options());
    // The index borrows `positions`, which lives until index_select has copied the rows out.
    const at::Tensor index = at::from_blob(const_cast<std::int64_t*>(positions.data()),
                                           {static_cast<std::int64_t>(positions.size())}, [](void*) {},
                                           at::TensorOptions().dtype(at::kLong));
    return sequence.index_select(0, index).contiguous();
}

}  // namespace quorvel
