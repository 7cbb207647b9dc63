#include "encoders/native_charlm.hpp"

#include <ATen/ATen.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "bundle/mapped_pages.hpp"
#include "bundle/model_assets.hpp"
#include "bundle/tensor_view.hpp"
#include "document/unicode.hpp"
#include "encoders/remembered_rows.hpp"
#include "nn/inference_guard.hpp"
#include "bundle/tensor_error.hpp"
#include "quorvel/models.hpp"

namespace quorvel::detail {
namespace {

constexpr const char* kTensorMismatch = "character language model tensors do not match its assets";
const nn::TensorWording kWording{"tensor is not present in bundle: ",
                                 "character language model tensors do not match its assets: ",
                                 "character language model tensor has an unexpected dtype: "};
// A packed run's embedded characters ([rows, longest characters, embedding], where no table stands in for
// them) hold this many floats at most, whatever the sentences' count; one sentence longer than that runs
// alone. The run keeps only the states at word ends, so its output is no larger than its result.
constexpr std::int64_t kRunFloats = std::int64_t{2} << 20;
// Rooted rows left for a reader are kept up to this many bytes (the oldest go first); a tagger's document
// of 500 words at hidden 1024 leaves 2 MB.
constexpr std::size_t kRememberedBytes = std::size_t{16} << 20;

// The code point of a one-character string, or false for any other string.
bool single_codepoint(const std::string& text, std::uint32_t& codepoint) {
    if (text.empty()) return false;
    try {
        return decode_utf8_at(text, 0, codepoint) == text.size();
    } catch (const std::invalid_argument&) {
        return false;
    }
}

std::vector<std::uint32_t> codepoints_of(const std::string& word) {
    std::vector<std::uint32_t> codepoints;
    codepoints.reserve(word.size());
    for (std::size_t p = 0; p < word.size();) {
        std::uint32_t c = 0;
        p += decode_utf8_at(word, p, c);  // invalid UTF-8: std::invalid_argument with the offset in the word
        codepoints.push_back(c);
    }
    return codepoints;
}

at::Tensor long_view(std::vector<std::int64_t>& values, at::IntArrayRef sizes) {
    return at::from_blob(values.data(), sizes, at::TensorOptions().dtype(at::kLong));
}

bool same_bytes(const at::Tensor& a, const at::Tensor& b) {
    if (a.scalar_type() != b.scalar_type() || !a.sizes().equals(b.sizes())) return false;
    if (a.is_same(b)) return true;
    const at::Tensor x = a.contiguous();
    const at::Tensor y = b.contiguous();
    return std::memcmp(x.data_ptr(), y.data_ptr(), x.nbytes()) == 0;
}

}  // namespace

struct NativeCharLM::Shared {
    Shared() : rooted(kRememberedBytes) {}

    // The bundle the LSTM's weights and the sources are views of: it stays mapped while any model shares them.
    std::shared_ptr<ModelBundle> bundle;
    std::string descriptor;
    std::vector<at::Tensor> sources;  // identity_tensors(): their bytes make two models the same
    nn::Lstm lstm;
    // The first layer's input product of every character, when it is no larger than twice the input
    // weights it stands in for; empty otherwise.
    nn::LstmTable table;
    RememberedRows rooted;
};

struct NativeCharLM::Reader {
    explicit Reader(std::shared_ptr<Shared> weights) : shared(std::move(weights)) { shared->rooted.add_reader(); }
    ~Reader() { shared->rooted.remove_reader(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    std::shared_ptr<Shared> shared;
};

std::shared_ptr<NativeCharLM::Shared> NativeCharLM::share_identical(std::shared_ptr<Shared> own) {
    static std::mutex mutex;
    static std::vector<std::weak_ptr<Shared>>* live = new std::vector<std::weak_ptr<Shared>>();  // never destroyed
    const std::lock_guard<std::mutex> lock(mutex);
    live->erase(std::remove_if(live->begin(), live->end(), [](const std::weak_ptr<Shared>& w) { return w.expired(); }),
                live->end());
    for (const std::weak_ptr<Shared>& weak : *live) {
        std::shared_ptr<Shared> other = weak.lock();
        if (!other || other->descriptor != own->descriptor) continue;  // equal descriptors list as many tensors
        bool same = true;
        for (std::size_t i = 0; same && i < own->sources.size(); ++i) same = same_bytes(own->sources[i], other->sources[i]);
        // The comparison read the recurrent weights' pages, which only the packed copy needs.
        for (const Shared* side : {own.get(), other.get()}) {
            for (const at::Tensor& p : side->lstm.params()) release_mapped_pages(p.data_ptr(), p.nbytes());
        }
        if (same) return other;
    }
    live->push_back(own);
    return own;
}

NativeCharLM::NativeCharLM(std::shared_ptr<ModelBundle> bundle, std::string prefix, const JsonValue& assets)
    : bundle_(std::move(bundle)), prefix_(std::move(prefix)), shared_(std::make_shared<Shared>()) {
    const JsonValue& config = assets.at("config", "charlm assets");
    hidden_size_ = config.at("char_hidden_dim", "charlm assets.config").as_integer("charlm assets.config.char_hidden_dim");
    num_layers_ = config.at("char_num_layers", "charlm assets.config").as_integer("charlm assets.config.char_num_layers");
    const JsonValue* dropout = config.find("char_rec_dropout");
    // Both sizes shape the tensors below, so they are bounded before any shape is computed from them.
    if (!is_config_size(hidden_size_) || !is_config_size(num_layers_) ||
        (dropout != nullptr && dropout->as_number("charlm assets.config.char_rec_dropout") != 0.0)) {
        throw CharLMModelError(
            "unsupported character language model; hidden size and layer count must be positive and recurrent "
            "dropout must be zero");
    }
    forward_ = assets.at("is_forward_lm", "charlm assets").as_bool("charlm assets.is_forward_lm");

    const Unit2Id vocab = read_unit2id(assets.at("vocab", "charlm assets"), "charlm assets.vocab");
    const auto start = vocab.find("\n");
    const auto space = vocab.find(" ");
    if (start == vocab.end() || space == vocab.end())
        throw CharLMModelError("character language model vocabulary has no start/end symbols");
    start_id_ = start->second;
    space_id_ = space->second;
    const auto unknown = vocab.find("<UNK>");
    unknown_id_ = unknown == vocab.end() ? 1 : unknown->second;
    char_ids_.reserve(vocab.size());
    for (const auto& [unit, id] : vocab) {
        std::uint32_t codepoint = 0;
        if (single_codepoint(unit, codepoint)) char_ids_.emplace(codepoint, id);
    }

    // Only this model's own tensors are viewed, by prefixed name; a missing one is the bundle's error.
    nn::TensorDeclaration tensors(
        [this](const std::string& name) { return tensor_view<CharLMModelError>(*bundle_, name); }, kWording);
    try {
        declare(tensors, static_cast<std::int64_t>(vocab.size()));
        tensors.load();
    } catch (const detail::TensorError& error) {
        throw CharLMModelError(error.what());
    }
    // Every id (the unknown id 1 included when the vocabulary has no "<UNK>") is a row of the embedding,
    // whose rows the vocabulary's size fixes.
    if (!ids_fit(vocab, embedding_.size(0), 2)) throw CharLMModelError(kTensorMismatch);
    if (embedding_.size(0) <= 2 * embedding_.size(1)) shared_->table = shared_->lstm.project_table(embedding_);
    shared_->bundle = bundle_;
    shared_->sources = identity_tensors();
    shared_->descriptor = descriptor();
    shared_ = share_identical(std::move(shared_));
}

std::vector<at::Tensor> NativeCharLM::identity_tensors() const {
    std::vector<at::Tensor> tensors{embedding_, h_init_, c_init_};
    for (const at::Tensor& p : shared_->lstm.params()) tensors.push_back(p);
    return tensors;
}

std::string NativeCharLM::descriptor() const {
    std::vector<std::pair<std::uint32_t, std::int64_t>> ids(char_ids_.begin(), char_ids_.end());
    std::sort(ids.begin(), ids.end());
    std::string text = std::to_string(forward_) + " " + std::to_string(hidden_size_) + " " +
                       std::to_string(num_layers_) + " " + std::to_string(start_id_) + " " +
                       std::to_string(space_id_) + " " + std::to_string(unknown_id_) + " |";
    for (const auto& [codepoint, id] : ids) text += " " + std::to_string(codepoint) + ":" + std::to_string(id);
    for (const at::Tensor& t : shared_->sources) {
        text += " |" + std::to_string(static_cast<int>(t.scalar_type()));
        for (const std::int64_t size : t.sizes()) text += " " + std::to_string(size);
    }
    return text;
}

std::size_t NativeCharLM::remembered_bytes() const { return shared_->rooted.bytes(); }

void NativeCharLM::read_rooted() {
    if (reader_) return;
    reader_ = std::make_shared<Reader>(shared_);
}

void NativeCharLM::declare(nn::TensorDeclaration& tensors, std::int64_t vocabulary) {
    const std::string embedding = prefix_ + "char_emb.weight";
    tensors.tensor(embedding, {nn::Dim(vocabulary, kTensorMismatch), nn::Dim::at_least(1)}, embedding_);
    const nn::Shape state{nn::Dim(num_layers_, kTensorMismatch), nn::Dim(1, kTensorMismatch),
                          nn::Dim(hidden_size_, kTensorMismatch)};
    tensors.tensor(prefix_ + "charlstm_h_init", state, h_init_);
    tensors.tensor(prefix_ + "charlstm_c_init", state, c_init_);
    // The embedding and the states are compared with the assets before the recurrent weights are looked for.
    tensors.check_named_shapes();
    // The LSTM reads the embedding's rows, whatever their width; LibTorch trusts LSTM weight shapes and
    // would read past a short tensor, so they are checked too.
    nn::LstmConfig lstm;
    lstm.hidden_size = hidden_size_;
    lstm.layers = num_layers_;
    lstm.bidirectional = false;
    const std::string lstm_prefix = prefix_ + "charlstm.lstm.";
    shared_->lstm.declare(tensors, lstm_prefix, lstm);
    tensors.then([this, &tensors, first = lstm_prefix + "weight_ih_l0"] {
        if (shared_->lstm.config().input_size != embedding_.size(1)) tensors.refuse_shape(first);
    });
}

std::int64_t NativeCharLM::id_of(std::uint32_t codepoint) const {
    const auto found = char_ids_.find(codepoint);
    return found == char_ids_.end() ? unknown_id_ : found->second;
}

NativeCharLM::Sequence NativeCharLM::sequence_of(const std::vector<std::string>& words, bool rooted) const {
    Sequence sequence;
    sequence.ids.reserve(words.size() * 8 + 3);
    sequence.rows.reserve(words.size() + 1);
    sequence.ids.push_back(start_id_);
    const auto add_word = [&](const std::string& word) {
        std::vector<std::uint32_t> codepoints = codepoints_of(word);
        if (!forward_) std::reverse(codepoints.begin(), codepoints.end());
        for (std::uint32_t c : codepoints) sequence.ids.push_back(id_of(c));
        sequence.ids.push_back(space_id_);
        sequence.rows.push_back(static_cast<std::int64_t>(sequence.ids.size()) - 1);
    };
    const std::string root = "\n";
    if (forward_) {
        if (rooted) add_word(root);
        for (const std::string& word : words) add_word(word);
    } else {
        for (auto it = words.rbegin(); it != words.rend(); ++it) add_word(*it);
        if (rooted) add_word(root);
        std::reverse(sequence.rows.begin(), sequence.rows.end());
    }
    return sequence;
}

at::Tensor NativeCharLM::empty_result() const { return at::empty({0, hidden_size_}, embedding_.options()); }

at::Tensor NativeCharLM::initial_state(const at::Tensor& state, std::int64_t batch) const {
    return state.expand({num_layers_, batch, hidden_size_}).contiguous();
}

at::Tensor NativeCharLM::run(std::vector<std::int64_t>& ids, std::int64_t batch, std::int64_t length,
                             const std::vector<std::int64_t>& lengths, const std::vector<std::int64_t>& kept,
                             std::int64_t kept_count) const {
    const at::Tensor rows = long_view(ids, {batch, length});
    const at::Tensor h0 = initial_state(h_init_, batch);
    const at::Tensor c0 = initial_state(c_init_, batch);
    const Shared& shared = *shared_;
    if (!shared.table.empty()) return shared.lstm.run_kept(rows, lengths, h0, c0, kept, kept_count, &shared.table);
    return shared.lstm.run_kept(at::embedding(embedding_, rows), lengths, h0, c0, kept, kept_count);
}

at::Tensor NativeCharLM::encode(const std::vector<std::string>& words) const {
    return encode_many({words}).front();
}

std::vector<at::Tensor> NativeCharLM::encode_many(const std::vector<std::vector<std::string>>& sentences) const {
    return encode_many(sentences, static_cast<std::size_t>(std::max<std::int64_t>(1, kRunFloats / embedding_.size(1))));
}

std::vector<at::Tensor> NativeCharLM::encode_many(const std::vector<std::vector<std::string>>& sentences,
                                                  std::size_t padded_characters) const {
    nn::InferenceGuard guard;
    RememberedRows& remembered = shared_->rooted;
    std::vector<at::Tensor> results(sentences.size());
    std::vector<std::size_t> pending;  // the sentences to compute, in input order
    pending.reserve(sentences.size());
    for (std::size_t s = 0; s < sentences.size(); ++s) {
        if (reader_) results[s] = remembered.take(RememberedRows::key_of(sentences[s], false));
        if (!results[s].defined()) pending.push_back(s);
    }
    // While a reader is loaded, every sentence's rooted rows are computed too and left for it. A backward
    // model's rows of the words are the same with the root after them in its reading order, so the rooted
    // sentence stands in for the sentence (two more steps). A forward model's rows depend on the root in
    // front: it runs the rooted sentence as a row of its own beside the sentence, in the same runs, where
    // the weights that every step reads serve both rows.
    const bool remember = !reader_ && remembered.has_readers();
    const auto rooted = [&](std::size_t s) { return remember && !sentences[s].empty(); };
    // Each pending sentence's sequence, followed by its rooted one where a forward model runs that too.
    std::vector<std::size_t> own(pending.size());
    std::vector<Sequence> sequences;
    sequences.reserve(forward_ && remember ? 2 * pending.size() : pending.size());
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const std::vector<std::string>& words = sentences[pending[i]];
        own[i] = sequences.size();
        sequences.push_back(sequence_of(words, rooted(pending[i]) && !forward_));
        if (rooted(pending[i]) && forward_) sequences.push_back(sequence_of(words, true));
    }
    std::vector<at::Tensor> rows = run_sequences(sequences, padded_characters);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const std::size_t s = pending[i];
        at::Tensor& mine = rows[own[i]];
        if (!rooted(s)) {
            results[s] = std::move(mine);
        } else if (forward_) {
            remembered.remember(RememberedRows::key_of(sentences[s], true), rows[own[i] + 1]);
            results[s] = std::move(mine);
        } else {
            remembered.remember(RememberedRows::key_of(sentences[s], true), mine);
            results[s] = mine.narrow(0, 1, mine.size(0) - 1);
        }
    }
    return results;
}

std::vector<at::Tensor> NativeCharLM::run_sequences(const std::vector<Sequence>& sequences,
                                                    std::size_t padded_characters) const {
    std::vector<at::Tensor> results(sequences.size());
    // Longest first over all sentences, so that every run pads its rows to little more than their own
    // length; a run's longest sentence is its first.
    std::vector<std::size_t> order(sequences.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return sequences[a].ids.size() > sequences[b].ids.size();
    });
    for (std::size_t first = 0; first < order.size();) {
        const std::size_t longest = sequences[order[first]].ids.size();
        const std::size_t count = std::max<std::size_t>(1, std::min(order.size() - first, padded_characters / longest));
        const auto length = static_cast<std::int64_t>(longest);
        std::vector<std::int64_t> matrix(count * longest, start_id_);
        std::vector<std::int64_t> lengths(count);
        for (std::size_t row = 0; row < count; ++row) {
            const std::vector<std::int64_t>& ids = sequences[order[first + row]].ids;
            std::copy(ids.begin(), ids.end(), matrix.begin() + static_cast<std::ptrdiff_t>(row * longest));
            lengths[row] = static_cast<std::int64_t>(ids.size());
        }
        // Each sentence's word-end states go to its own block of the run's output, in its word order.
        std::vector<std::int64_t> kept(count * longest, -1);
        std::vector<std::int64_t> offsets(count + 1, 0);
        for (std::size_t row = 0; row < count; ++row) {
            const std::vector<std::int64_t>& ends = sequences[order[first + row]].rows;
            for (std::size_t w = 0; w < ends.size(); ++w) {
                kept[row * longest + static_cast<std::size_t>(ends[w])] = offsets[row] + static_cast<std::int64_t>(w);
            }
            offsets[row + 1] = offsets[row] + static_cast<std::int64_t>(ends.size());
        }
        const std::int64_t batch = static_cast<std::int64_t>(count);
        const at::Tensor output = run(matrix, batch, length, lengths, kept, offsets[count]);
        for (std::size_t row = 0; row < count; ++row) {
            const std::size_t s = order[first + row];
            results[s] = sequences[s].rows.empty() ? empty_result()
                                                   : output.narrow(0, offsets[row], offsets[row + 1] - offsets[row]);
        }
        first += count;
    }
    return results;
}

}  // namespace quorvel::detail
