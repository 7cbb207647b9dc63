// One table of single corruptions of a valid bundle of every model kind (tests/support/corruptions.py): each
// row must be refused at load with the kind's own error (ModelBundleError for a fault of the bundle file, or
// the error of a model the plan builds inside), or load and run a fixed input to well-formed output. Every
// failing row is collected and reported at the end, grouped by kind and by what happened.
//
// QUORVEL_CORRUPTION_ROWS (a kind, or a prefix of row ids) runs only some rows and names each row on stderr
// before it runs ("corruption row: <id>"), so that a crash points at its row, and each failure as it happens
// ("corruption row failed: <id> TAB <group> TAB <detail>"); QUORVEL_CORRUPTION_AFTER (a row id) skips the
// rows up to and including it. tests/support/run_corruption_rows.py runs the table kind by kind in
// subprocesses and names the rows that crash.

#include <gtest/gtest.h>

#include <cxxabi.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "quorvel/bundle.hpp"
#include "quorvel/document.hpp"
#include "quorvel/encoders.hpp"
#include "quorvel/models.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using detail::JsonValue;

// Reads the corruption table and the fixed input from the fixture directory, then runs each
// selected row through run_row, which looks up the row's processor in kinds(). A kind's load
// function builds the plan and returns a Run closure that exercises the plan on the input and
// throws IllFormed at the first rule its output breaks. The allowed labels come from the loaded
// bundle's own assets, read leniently by units, vocabulary, PosVocabulary, NerVocabulary and
// TreeRules. A RunGuard held over the whole loop caps memory, installs crash handlers and starts a
// watchdog thread, and each row must be marked with start() so a crash or timeout can name it.
// Outcomes are counted per kind, and failures are grouped by kind and group and reported once
// through ADD_FAILURE.
const fs::path kRoot = fs::path(QUORVEL_TEST_FIXTURE_DIR) / "corruptions";

// One line of table.jsonl. processor selects the entry of kinds(), kind is used by the row filter
// and to group counts and failures, and bundle is already resolved under kRoot.
struct Row {
    std::string id;
    std::string kind;
    std::string processor;
    fs::path bundle;
    std::string description;
};

// The fixed input of every row (input.json, written with the table).
struct Input {
    // Parallel with upos: sentence s and upos[s] are indexed together, and sentence_input reads
    // tags by word position, so each tag list must be at least as long as its sentence.
    std::vector<std::vector<std::string>> sentences;
    std::vector<std::vector<std::string>> upos;
    // Raw paragraphs for the tokenizer and the language identifier; the single-item calls use the
    // first one.
    std::vector<std::string> texts;
    // Tokens for the expander; mwt_run also inserts them into the first sentence after its first
    // two words.
    std::vector<std::string> mwt_tokens;
};

// Output that breaks a rule: `rule` groups rows, `detail` says where.
struct IllFormed {
    // Prefixed with "output: " to form the failure group in run_row, so rows breaking the same
    // rule are listed together.
    std::string rule;
    std::string detail;
};

// Thrown rather than returned, so a check at any depth ends the whole Run. IllFormed does not
// derive from std::exception, which is why run_row catches it in its own clause before the
// std::exception handler.
[[noreturn]] void ill_formed(const std::string& rule, const std::string& detail) { throw IllFormed{rule, detail}; }

// Demangles the name through the Itanium ABI call, and unique_ptr frees the buffer with std::free.
// When demangling fails (nonzero status or a null buffer), the raw mangled name is returned
// instead.
std::string type_name(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? name.get() : type.name();
}

// The first line of a message, cut to a readable length (LibTorch appends whole backtraces).
std::string first_line(const std::string& text) {
    // Without a newline, find returns npos and substr keeps the whole text. A line longer than 240
    // characters is cut to 240 and gets "..." appended, so a 300-character line becomes 243.
    std::string line = text.substr(0, text.find('\n'));
    return line.size() > 240 ? line.substr(0, 240) + "..." : line;
}

// Reads strictly and is used only for the fixture input. The asset readers below use units()
// instead, which skips anything that is not a string.
std::vector<std::string> strings_of(const JsonValue& value) {
    std::vector<std::string> out;
    for (const JsonValue& item : value.as_array()) out.push_back(item.as_string());
    return out;
}

// Each line of the table is one JSON object. Rows keep the file's order, which
// QUORVEL_CORRUPTION_AFTER relies on. A missing file gives no rows, and the test asserts against
// that.
std::vector<Row> read_table() {
    std::ifstream in(kRoot / "table.jsonl");
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        const JsonValue row = detail::parse_json(line);
        rows.push_back({row.at("id").as_string(), row.at("kind").as_string(), row.at("processor").as_string(),
                        kRoot / row.at("bundle").as_string(), row.at("description").as_string()});
    }
    return rows;
}

Input read_input() {
    // Every list of the input is read as strings, with one nested list per sentence for sentences
    // and upos.
    const JsonValue input = detail::load_json(kRoot / "input.json");
    Input out;
    for (const JsonValue& sentence : input.at("sentences").as_array()) out.sentences.push_back(strings_of(sentence));
    for (const JsonValue& tags : input.at("upos").as_array()) out.upos.push_back(strings_of(tags));
    out.texts = strings_of(input.at("texts"));
    out.mwt_tokens = strings_of(input.at("mwt_tokens"));
    return out;
}

// ---------------------------------------------------------------------------------------------------------
// The bundle's own vocabularies, read leniently from the (possibly corrupted) assets: a part that is not
// there or not of the expected shape gives an empty set, so that any label drawn from it is ill-formed.

const JsonValue* find_path(const JsonValue& root, const std::vector<std::string>& path) {
    // Walks the keys in order and returns nullptr as soon as one is missing. An empty path returns
    // root itself.
    const JsonValue* node = &root;
    for (const std::string& key : path) {
        node = node->find(key);
        if (node == nullptr) return nullptr;
    }
    return node;
}

// The strings of a list, or the keys of an object.
std::set<std::string> units(const JsonValue* node) {
    // Non-string items of an array are skipped, and a node that is neither array nor object gives
    // an empty set. For example, ["A", 3, "B"] gives {A, B}, and a bare string gives {}.
    std::set<std::string> out;
    if (node == nullptr) return out;
    if (node->is_array()) {
        for (const JsonValue& item : node->as_array()) {
            if (item.is_string()) out.insert(item.as_string());
        }
    } else if (node->is_object()) {
        for (const auto& member : node->as_object()) out.insert(member.first);
    }
    return out;
}

// A vocabulary given as `_id2unit` or, failing that, `_unit2id`.
std::set<std::string> vocabulary(const JsonValue& assets, std::vector<std::string> path) {
    // The path is taken by value, so the key can be appended without touching the caller's vector.
    // The fallback applies whenever the first set is empty, so an _id2unit that exists but holds
    // no strings is also read as _unit2id.
    path.push_back("_id2unit");
    std::set<std::string> out = units(find_path(assets, path));
    if (!out.empty()) return out;
    path.back() = "_unit2id";
    return units(find_path(assets, path));
}

// Parsed again from the bundle's asset JSON string on every call. Each run calls it once, after
// the plan has loaded.
JsonValue assets_of(const ModelBundle& bundle) { return detail::parse_json(bundle.assets_json()); }

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Validity is judged by constructing Utf8Text, which signals bad input with std::invalid_argument.
// Any other exception propagates and is reported as a run failure.
void check_utf8(const std::string& text, const std::string& what) {
    try {
        Utf8Text checked(text);
    } catch (const std::invalid_argument&) {
        ill_formed("text is not UTF-8", what);
    }
}

// An empty allowed set, as happens when the asset is missing or malformed, makes every label
// ill-formed.
void check_label(const std::set<std::string>& allowed, const std::string& label, const std::string& what) {
    if (allowed.count(label) == 0) ill_formed("label outside its vocabulary", what + " " + quoted(label));
}

// Joins with single spaces, for readable failure details.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
    return out;
}

// ---------------------------------------------------------------------------------------------------------
// Documents of the input.

SentenceInput sentence_input(const std::vector<std::string>& words, const std::vector<std::string>* upos) {
    // Builds one single-word token per word. The token range and the word id are both i+1, so ids
    // run from 1 to n. When given, upos[i] is copied onto word i.
    SentenceInput sentence;
    for (std::size_t i = 0; i < words.size(); ++i) {
        TokenInput token;
        token.id_start = token.id_end = static_cast<std::int32_t>(i + 1);
        token.text = words[i];
        WordInput word;
        word.id = token.id_start;
        word.text = words[i];
        if (upos != nullptr) word.upos = (*upos)[i];
        token.words.push_back(std::move(word));
        sentence.tokens.push_back(std::move(token));
    }
    return sentence;
}

// Takes sentences [first, first+count), clipped to the input, so the default count of 99 means the
// rest of the input. When tagged is set, the input's UPOS tags are copied onto the words.
Document words_document(const Input& input, bool tagged, std::size_t first = 0, std::size_t count = 99) {
    std::vector<SentenceInput> sentences;
    for (std::size_t s = first; s < input.sentences.size() && s < first + count; ++s) {
        sentences.push_back(sentence_input(input.sentences[s], tagged ? &input.upos[s] : nullptr));
    }
    return Document("", std::move(sentences));
}

// The input in two documents, for the batch forms.
std::vector<Document> words_documents(const Input& input, bool tagged) {
    // The first document holds sentence 0 only and the second holds sentence 1 onwards. With a
    // one-sentence input, the second document has no sentences.
    return {words_document(input, tagged, 0, 1), words_document(input, tagged, 1)};
}

// Flattens all sentences, in order, into one word list.
std::vector<std::string> all_words(const Input& input) {
    std::vector<std::string> out;
    for (const auto& sentence : input.sentences) out.insert(out.end(), sentence.begin(), sentence.end());
    return out;
}

// Every sentence holds tokens and words numbered from 1, each token at least one word, offsets (when set)
// within the text and in order.
void check_structure(const Document& document, const std::string& where) {
    // last_end carries across sentences, so token offsets may never go backwards anywhere in the
    // document. Tokens lacking either offset are skipped and leave last_end unchanged.
    const auto sentences = document.sentences();
    std::uint32_t last_end = 0;
    for (std::size_t s = 0; s < sentences.size(); ++s) {
        const Sentence sentence = sentences.at(static_cast<std::int64_t>(s));
        const auto tokens = sentence.tokens();
        const std::string at = where + " sentence " + std::to_string(s);
        if (tokens.size() == 0) ill_formed("sentence without tokens", at);
        // Reset for each sentence but continued across its tokens. A token holding words 2 and 3
        // after a token holding word 1 therefore passes.
        std::int32_t next_id = 1;
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            const Token token = tokens.at(static_cast<std::int64_t>(t));
            const std::string token_at = at + " token " + std::to_string(t);
            check_utf8(token.text(), token_at);
            if (token.text().empty()) ill_formed("empty token", token_at);
            const auto words = token.words();
            if (words.size() == 0) ill_formed("token without words", token_at);
            for (std::size_t w = 0; w < words.size(); ++w) {
                const Word word = words.at(static_cast<std::int64_t>(w));
                if (word.id() != next_id++) ill_formed("word ids not consecutive", token_at);
                check_utf8(word.text(), token_at);
                if (word.text().empty()) ill_formed("empty word", token_at);
            }
            if (token.start_char() && token.end_char()) {
                const std::uint32_t start = *token.start_char();
                const std::uint32_t end = *token.end_char();
                // Offsets are half-open codepoint ranges. [0,5) followed by [5,9) passes, [0,5)
                // followed by [4,9) fails, and an empty range such as [5,5) is allowed.
                if (start > end || end > document.codepoint_count() || start < last_end) {
                    ill_formed("token offsets outside the text or out of order",
                               token_at + " [" + std::to_string(start) + ", " + std::to_string(end) + ")");
                }
                last_end = end;
            }
        }
    }
}

// The regular words of every sentence, visited with their sentence's word count.
template <class Visit>
void for_each_word(const Document& document, Visit visit) {
    // Visits each sentence's words rather than its tokens. It passes the word, the sentence's word
    // count and a "sentence s word w" location for messages.
    const auto sentences = document.sentences();
    for (std::size_t s = 0; s < sentences.size(); ++s) {
        const auto words = sentences.at(static_cast<std::int64_t>(s)).words();
        for (std::size_t w = 0; w < words.size(); ++w) {
            visit(words.at(static_cast<std::int64_t>(w)), words.size(),
                  "sentence " + std::to_string(s) + " word " + std::to_string(w));
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Per kind: build the plan (which may throw), then a run of the input that checks what comes out.

using Run = std::function<void(const Input&)>;

// refusals are matched by exact dynamic type in run_row alongside ModelBundleError. load builds
// the plan and returns the closure that runs the input against it.
struct Kind {
    // Errors the plan may refuse the bundle with, besides ModelBundleError itself.
    std::vector<std::type_index> refusals;
    std::function<Run(const fs::path&)> load;
};

template <class Plan>
std::shared_ptr<const Plan> make_plan(const fs::path& directory) {
    return std::make_shared<const Plan>(directory);
}

Run tokenize_run(const fs::path& directory) {
    auto plan = make_plan<TokenizerPlan>(directory);
    return [plan](const Input& input) {
        const std::string& paragraph = input.texts.front();
        // A label list that is empty or longer than the paragraph's codepoint count is ill-formed,
        // and so is any label outside 0..4.
        const auto labels = plan->predict_labels(paragraph);
        if (labels.empty() || labels.size() > Utf8Text(paragraph).codepoint_count()) {
            ill_formed("label count outside the text", std::to_string(labels.size()) + " labels");
        }
        for (std::int64_t label : labels) {
            if (label < 0 || label > 4) ill_formed("tokenizer label outside 0..4", std::to_string(label));
        }
        // Each text is processed on its own first. Then process_bulk over all texts must return
        // one document per input, and each of those must also pass the structure check.
        for (const std::string& text : input.texts) check_structure(plan->process(Document(text)), "process");
        std::vector<Document> documents;
        for (const std::string& text : input.texts) documents.emplace_back(text);
        const auto done = plan->process_bulk(documents);
        if (done.size() != documents.size()) ill_formed("document count changed", "process_bulk");
        for (const Document& document : done) check_structure(document, "process_bulk");
    };
}

Run langid_run(const fs::path& directory) {
    auto plan = make_plan<LangIDPlan>(directory);
    return [plan](const Input& input) {
        // The allowed languages are the keys (or strings) stored under tag_to_idx in the bundle's
        // assets.
        const auto labels = units(find_path(assets_of(plan->bundle()), {"tag_to_idx"}));
        check_label(labels, plan->identify(input.texts.front(), {}), "identify");
        const auto many = plan->identify_many(input.texts, {});
        if (many.size() != input.texts.size()) ill_formed("result count differs from the input", "identify_many");
        for (const std::string& label : many) check_label(labels, label, "identify_many");
    };
}

Run morphseg_run(const fs::path& directory) {
    auto plan = make_plan<MorphSegPlan>(directory);
    return [plan](const Input& input) {
        const auto words = all_words(input);
        // Morphemes only need to be valid UTF-8. Empty morpheme lists and empty morphemes both
        // pass.
        for (const std::string& morpheme : plan->segment(words.front())) check_utf8(morpheme, "segment");
        const auto many = plan->segment_many(words);
        if (many.size() != words.size()) ill_formed("result count differs from the input", "segment_many");
        for (const auto& morphemes : many) {
            for (const std::string& morpheme : morphemes) check_utf8(morpheme, "segment_many");
        }
        auto check = [](const Document& document, const std::string& where) {
            for_each_word(document, [&](const Word& word, std::size_t, const std::string& at) {
                for (const std::string& morpheme : word.morphemes()) check_utf8(morpheme, where + " " + at);
            });
        };
        // The documents are untagged. words_documents splits the input, so process_bulk sees two
        // documents.
        check(plan->process(words_document(input, false)), "process");
        for (const Document& document : plan->process_bulk(words_documents(input, false))) check(document, "process_bulk");
    };
}

Run charlm_run(const fs::path& directory) {
    auto plan = make_plan<CharLMPlan>(directory);
    return [plan](const Input& input) {
        const std::int64_t hidden = plan->hidden_size();
        // The hidden size is checked before encode, because every vector's length is compared with
        // it.
        if (hidden <= 0) ill_formed("hidden size not positive", std::to_string(hidden));
        for (const auto& words : input.sentences) {
            // One vector per word is required. Every value must be finite, so NaN or infinity
            // fails.
            const auto vectors = plan->encode(words);
            if (vectors.size() != words.size()) ill_formed("result count differs from the input", "encode");
            for (const auto& vector : vectors) {
                if (static_cast<std::int64_t>(vector.size()) != hidden) {
                    ill_formed("vector size differs from hidden_size()", std::to_string(vector.size()));
                }
                for (float value : vector) {
                    if (!std::isfinite(value)) ill_formed("vector value not finite", "encode");
                }
            }
        }
    };
}

Run lemma_run(const fs::path& directory) {
    auto plan = make_plan<LemmaPlan>(directory);
    return [plan](const Input& input) {
        // A lemma must be non-empty and valid UTF-8.
        auto check = [](const std::string& lemma, const std::string& where) {
            if (lemma.empty()) ill_formed("empty lemma", where);
            check_utf8(lemma, where);
        };
        // Sentence 0 is lemmatized with its gold tags, then the first word of sentence 1 without
        // any tag, so both forms of the call are covered. The input therefore needs at least two
        // sentences.
        for (std::size_t i = 0; i < input.sentences[0].size(); ++i) {
            check(plan->lemmatize(input.sentences[0][i], input.upos[0][i]), "lemmatize");
        }
        check(plan->lemmatize(input.sentences[1][0], std::nullopt), "lemmatize");
        auto check_document = [&](const Document& document, const std::string& where) {
            for_each_word(document, [&](const Word& word, std::size_t, const std::string& at) {
                // process on tagged documents must set a lemma on every word.
                if (!word.lemma()) ill_formed("word without lemma", where + " " + at);
                check(*word.lemma(), where + " " + at);
            });
        };
        check_document(plan->process(words_document(input, true)), "process");
        for (const Document& document : plan->process_bulk(words_documents(input, true))) {
            check_document(document, "process_bulk");
        }
    };
}

Run mwt_run(const fs::path& directory) {
    auto plan = make_plan<MWTPlan>(directory);
    return [plan](const Input& input) {
        // Expansions only need to be valid UTF-8.
        for (const std::string& token : input.mwt_tokens) check_utf8(plan->expand(token), "expand " + token);
        // The first sentence with every multi-word token marked among its tokens.
        std::vector<std::string> words = input.sentences[0];
        // Inserts the tokens after the first two words. sentence_input then numbers the combined
        // list 1..n, so each inserted token starts as one word.
        words.insert(words.begin() + 2, input.mwt_tokens.begin(), input.mwt_tokens.end());
        SentenceInput sentence = sentence_input(words, nullptr);
        for (auto& token : sentence.tokens) {
            for (const std::string& marked : input.mwt_tokens) {
                // Marks every token whose text equals one of the multi-word tokens, including an
                // ordinary word that happens to have the same text.
                if (token.text == marked) token.misc = "MWT=Yes";
            }
        }
        std::vector<SentenceInput> sentences{sentence};
        for (std::size_t s = 1; s < input.sentences.size(); ++s) sentences.push_back(sentence_input(input.sentences[s], nullptr));
        const Document done = plan->process(Document("", std::move(sentences)));
        // The structure check covers word ids across the expanded tokens. After that, no token may
        // still carry MWT=Yes in its misc.
        check_structure(done, "process");
        const auto tokens = done.tokens();
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            const auto misc = tokens.at(static_cast<std::int64_t>(t)).misc();
            if (misc && misc->find("MWT=Yes") != std::string::npos) ill_formed("MWT=Yes left in misc", *misc);
        }
    };
}

// Tags of the part-of-speech tagger: UPOS from its list, XPOS plain or composed of its components' values in
// order, features as Name=Value pairs of its feature lists; "_" where the rules allow no value.
struct PosVocabulary {
    std::set<std::string> upos;
    std::set<std::string> xpos;
    std::vector<std::set<std::string>> xpos_components;  // empty for a plain XPOS list
    // Used only with components. An empty separator makes the whole XPOS a single piece.
    std::string xpos_separator;
    // Maps each feature name to its allowed values.
    std::map<std::string, std::set<std::string>> feats;

    // If xpos _id2unit is an object, each member holds one component's values, in the order
    // as_object yields them, and sep gives the separator. Otherwise XPOS is a plain list read
    // through vocabulary().
    explicit PosVocabulary(const JsonValue& assets) {
        upos = vocabulary(assets, {"vocab", "upos"});
        const JsonValue* components = find_path(assets, {"vocab", "xpos", "_id2unit"});
        if (components != nullptr && components->is_object()) {
            for (const auto& member : components->as_object()) xpos_components.push_back(units(&member.second));
            const JsonValue* separator = find_path(assets, {"vocab", "xpos", "sep"});
            xpos_separator = separator && separator->is_string() ? separator->as_string() : "";
        } else {
            xpos = vocabulary(assets, {"vocab", "xpos"});
        }
        const JsonValue* features = find_path(assets, {"vocab", "feats", "_id2unit"});
        if (features != nullptr && features->is_object()) {
            for (const auto& member : features->as_object()) feats[member.first] = units(&member.second);
        }
    }

    // Checks all three tag fields, each reported under its own location suffix.
    void check(const POSTag& tag, const std::string& where) const {
        check_label(upos, tag.upos, where + " upos");
        check_xpos(tag.xpos, where + " xpos");
        check_feats(tag.feats, where + " feats");
    }

    // Splits the value at the separator and matches the pieces to components in order, skipping
    // any component a piece does not fit. Pieces may omit components but may not reorder them.
    // With components {NN,VB} and {SG,PL} and separator "-", "NN-PL" and "NN" pass, while "PL-NN"
    // fails because PL uses up the second component and nothing is left for NN.
    void check_xpos(const std::string& value, const std::string& where) const {
        // "_" always passes, whatever the vocabulary holds.
        if (value == "_") return;
        if (xpos_components.empty()) return check_label(xpos, value, where);
        std::size_t component = 0;
        std::size_t start = 0;
        while (true) {
            // With an empty separator, end stays npos and the whole value is checked as one piece.
            const std::size_t end = xpos_separator.empty() ? std::string::npos : value.find(xpos_separator, start);
            const std::string piece = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
            while (component < xpos_components.size() && xpos_components[component].count(piece) == 0) ++component;
            if (component == xpos_components.size()) ill_formed("label outside its vocabulary", where + " " + quoted(value));
            ++component;
            if (end == std::string::npos) return;
            start = end + xpos_separator.size();
        }
    }

    // Each "|"-separated pair must be Name=Value, with the name in feats and the value in that
    // name's set, so "Number=Sing|Case=Nom" needs both pairs known. A pair without "=" fails, and
    // so does an empty pair from "||".
    void check_feats(const std::string& value, const std::string& where) const {
        if (value == "_") return;
        std::stringstream pairs(value);
        std::string pair;
        while (std::getline(pairs, pair, '|')) {
            const std::size_t equals = pair.find('=');
            const auto feature = feats.find(pair.substr(0, equals));
            if (equals == std::string::npos || feature == feats.end() ||
                feature->second.count(pair.substr(equals + 1)) == 0) {
                ill_formed("label outside its vocabulary", where + " " + quoted(value));
            }
        }
    }
};

Run pos_run(const fs::path& directory) {
    auto plan = make_plan<POSPlan>(directory);
    return [plan](const Input& input) {
        // The vocabulary is read from the loaded plan's bundle. A corruption that still loads is
        // therefore judged by what its assets now say.
        const PosVocabulary vocabulary(assets_of(plan->bundle()));
        for (const auto& words : input.sentences) {
            const auto tags = plan->tag(words);
            if (tags.size() != words.size()) ill_formed("result count differs from the input", "tag");
            for (const POSTag& tag : tags) vocabulary.check(tag, "tag");
        }
        auto check_document = [&](const Document& document, const std::string& where) {
            for_each_word(document, [&](const Word& word, std::size_t, const std::string& at) {
                if (!word.upos()) ill_formed("word without upos", where + " " + at);
                // A word without xpos or feats is checked as "_", which passes. A word without
                // upos has already failed.
                vocabulary.check({*word.upos(), word.xpos().value_or("_"), word.feats().value_or("_")},
                                 where + " " + at);
            });
        };
        check_document(plan->process(words_document(input, false)), "process");
        for (const Document& document : plan->process_bulk(words_documents(input, false))) {
            check_document(document, "process_bulk");
        }
    };
}

// Entity tags: a label of the tag list, or a BIOES prefix on a type the list has (the repair may give a
// prefix the list lacks).
struct NerVocabulary {
    // Labels of the first tag column.
    std::set<std::string> tags;
    // Entity types taken from tags of the form X-TYPE.
    std::set<std::string> types;

    // Only the first member of tag _id2unit is read, in as_object order. An empty or absent object
    // leaves no tags and no types, so every tag fails.
    explicit NerVocabulary(const JsonValue& assets) {
        const JsonValue* columns = find_path(assets, {"vocab", "tag", "_id2unit"});
        if (columns != nullptr && columns->is_object() && !columns->as_object().empty()) {
            tags = units(&columns->as_object().begin()->second);
        }
        for (const std::string& tag : tags) {
            // "B-PER" contributes PER. "O", and any tag whose second character is not "-",
            // contributes nothing.
            if (tag.size() > 2 && tag[1] == '-') types.insert(tag.substr(2));
        }
    }

    // A listed tag passes as it is. Otherwise a B, I, E or S prefix on a known type passes: with
    // only B-LOC listed, "S-LOC" passes, but "X-LOC" and "S-ORG" fail.
    void check(const std::string& tag, const std::string& where) const {
        if (tags.count(tag) != 0) return;
        if (tag.size() > 2 && tag[1] == '-' && std::string("BIES").find(tag[0]) != std::string::npos &&
            types.count(tag.substr(2)) != 0) {
            return;
        }
        ill_formed("label outside its vocabulary", where + " " + quoted(tag));
    }
};

Run ner_run(const fs::path& directory) {
    auto plan = make_plan<NERPlan>(directory);
    return [plan](const Input& input) {
        const NerVocabulary vocabulary(assets_of(plan->bundle()));
        for (const auto& words : input.sentences) {
            const auto tags = plan->tag(words);
            if (tags.size() != words.size()) ill_formed("result count differs from the input", "tag");
            for (const std::string& tag : tags) vocabulary.check(tag, "tag");
        }
        // Every token of the processed document must carry an entity tag that the vocabulary
        // accepts.
        const Document done = plan->process(words_document(input, false));
        const auto tokens = done.tokens();
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            const auto tag = tokens.at(static_cast<std::int64_t>(t)).ner();
            if (!tag) ill_formed("token without entity tag", "process token " + std::to_string(t));
            vocabulary.check(*tag, "process");
        }
        const auto spans = done.ents();
        for (std::size_t e = 0; e < spans.size(); ++e) {
            const Span span = spans.at(static_cast<std::int64_t>(e));
            const std::string at = "process entity " + std::to_string(e);
            // Each entity needs a type from types, at least one token, and every token in the
            // entity's own sentence.
            if (vocabulary.types.count(span.type()) == 0) ill_formed("entity type outside its vocabulary", at + " " + quoted(span.type()));
            const auto covered = span.tokens();
            if (covered.size() == 0) ill_formed("entity without tokens", at);
            for (std::size_t t = 0; t < covered.size(); ++t) {
                if (covered.at(static_cast<std::int64_t>(t)).sent().index() != span.sent().index()) {
                    ill_formed("entity outside its sentence", at);
                }
            }
        }
    };
}

// Heads within the sentence forming one tree with a single root; relations from the bundle's list.
void check_tree(const std::vector<std::int32_t>& heads, const std::vector<std::string>& relations,
                const std::set<std::string>& allowed, const std::string& where) {
    // Heads are 1-based word indices, with 0 marking the root. A head that is negative, beyond n,
    // or the word itself fails. relations must be at least as long as heads.
    const std::size_t n = heads.size();
    std::size_t roots = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (heads[i] < 0 || heads[i] > static_cast<std::int32_t>(n) || heads[i] == static_cast<std::int32_t>(i + 1)) {
            ill_formed("head outside its sentence", where + " word " + std::to_string(i) + " head " + std::to_string(heads[i]));
        }
        roots += heads[i] == 0;
        check_label(allowed, relations[i], where + " deprel");
    }
    // An empty sentence needs no root. Otherwise exactly one word must have head 0.
    if (n > 0 && roots != 1) ill_formed("not a single-root tree", where + " " + std::to_string(roots) + " roots");
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t steps = 0;
        // Follows heads from each word toward the root; more than n steps means a cycle. With
        // heads [2,1,0], word 1 goes 1→2→1→2 and passes 3 steps, so it fails. The range check
        // above keeps every index valid here.
        for (std::int32_t at = static_cast<std::int32_t>(i + 1); at != 0; at = heads[static_cast<std::size_t>(at - 1)]) {
            if (++steps > n) ill_formed("heads form a cycle", where + " word " + std::to_string(i));
        }
    }
}

Run depparse_run(const fs::path& directory) {
    auto plan = make_plan<DepparsePlan>(directory);
    return [plan](const Input& input) {
        const auto relations = vocabulary(assets_of(plan->bundle()), {"vocab", "deprel"});
        for (std::size_t s = 0; s < input.sentences.size(); ++s) {
            std::vector<DepparseWord> words;
            for (std::size_t i = 0; i < input.sentences[s].size(); ++i) {
                // Each word gets its text and gold UPOS, with its other fields left empty.
                words.push_back({input.sentences[s][i], std::nullopt, input.upos[s][i], std::nullopt, std::nullopt});
            }
            const auto parsed = plan->parse(words);
            if (parsed.size() != words.size()) ill_formed("result count differs from the input", "parse");
            std::vector<std::int32_t> heads;
            std::vector<std::string> labels;
            for (const auto& prediction : parsed) {
                heads.push_back(prediction.head);
                labels.push_back(prediction.deprel);
            }
            check_tree(heads, labels, relations, "parse");
        }
        auto check_document = [&](const Document& document, const std::string& where) {
            const auto sentences = document.sentences();
            for (std::size_t s = 0; s < sentences.size(); ++s) {
                std::vector<std::int32_t> heads;
                std::vector<std::string> labels;
                // Collects the words of sentence s by scanning every word of the document. A
                // missing head is recorded as -1, which fails the head range check.
                for_each_word(document, [&](const Word& word, std::size_t, const std::string&) {
                    if (word.sent().index() != s) return;
                    heads.push_back(word.head().value_or(-1));
                    labels.push_back(word.deprel().value_or(""));
                });
                check_tree(heads, labels, relations, where + " sentence " + std::to_string(s));
            }
        };
        check_document(plan->process(words_document(input, true)), "process");
        for (const Document& document : plan->process_bulk(words_documents(input, true))) {
            check_document(document, "process_bulk");
        }
    };
}

Run sentiment_run(const fs::path& directory) {
    auto plan = make_plan<SentimentPlan>(directory);
    return [plan](const Input& input) {
        const JsonValue assets = assets_of(plan->bundle());
        // An index must be below both the configured num_classes and the number of labels. A
        // missing or non-integer num_classes gives 0, so every index fails. With num_classes 3 and
        // two labels, only 0 and 1 pass.
        const std::size_t labels = units(find_path(assets, {"labels"})).size();
        const JsonValue* configured = find_path(assets, {"config", "num_classes"});
        const std::int64_t classes = configured && configured->is_integer() ? configured->as_integer() : 0;
        auto check = [&](std::int64_t index, const std::string& where) {
            if (index < 0 || index >= classes || static_cast<std::size_t>(index) >= labels) {
                ill_formed("class outside its labels", where + " " + std::to_string(index));
            }
        };
        for (const auto& words : input.sentences) check(plan->classify(words), "classify");
        const auto many = plan->classify_many(input.sentences, 16);
        if (many.size() != input.sentences.size()) ill_formed("result count differs from the input", "classify_many");
        for (std::int64_t index : many) check(index, "classify_many");
        auto check_document = [&](const Document& document, const std::string& where) {
            const auto sentences = document.sentences();
            for (std::size_t s = 0; s < sentences.size(); ++s) {
                const auto sentiment = sentences.at(static_cast<std::int64_t>(s)).sentiment();
                // Every sentence of the processed document must carry a sentiment, which is then
                // checked as a class index.
                if (!sentiment) ill_formed("sentence without sentiment", where);
                check(*sentiment, where);
            }
        };
        check_document(plan->process(words_document(input, false)), "process");
        for (const Document& document : plan->process_bulk(words_documents(input, false))) {
            check_document(document, "process_bulk");
        }
    };
}

// A tree over the sentence: a root label of the bundle, constituents labelled by its Open transitions, and
// over its leaves exactly the words, each under a preterminal of its tag.
struct TreeRules {
    std::set<std::string> roots;
    std::set<std::string> labels;  // of the Open transitions and the roots

    // Root labels also count as constituent labels. Each transition's "labels" member adds labels,
    // and a transition without one adds none.
    explicit TreeRules(const JsonValue& assets) {
        roots = units(find_path(assets, {"root_labels"}));
        labels = roots;
        const JsonValue* transitions = find_path(assets, {"transitions"});
        if (transitions != nullptr && transitions->is_array()) {
            for (const JsonValue& transition : transitions->as_array()) {
                for (const std::string& label : units(transition.find("labels"))) labels.insert(label);
            }
        }
    }

    // The root label must be in roots. walk collects leaves and preterminal labels from left to
    // right, and these must equal the words and tags exactly, in order and in number.
    void check(const ConstituencyTree& tree, const std::vector<std::string>& words,
               const std::vector<std::string>& tags, const std::string& where) const {
        check_label(roots, tree.label(), where + " root");
        std::vector<std::string> leaves;
        std::vector<std::string> preterminals;
        walk(tree, leaves, preterminals, where);
        if (leaves != words) ill_formed("tree leaves differ from the words", where + " " + quoted(joined(leaves)));
        if (preterminals != tags) ill_formed("preterminals differ from the tags", where + " " + quoted(joined(preterminals)));
    }

    // A preterminal contributes its own label and its first child's label, and is not descended
    // further. A bare leaf met outside a preterminal fails. Every other node, the root included,
    // must carry a known constituent label.
    void walk(const ConstituencyTree& node, std::vector<std::string>& leaves, std::vector<std::string>& preterminals,
              const std::string& where) const {
        if (node.is_preterminal()) {
            preterminals.push_back(node.label());
            leaves.push_back(node.children().at(0).label());
            return;
        }
        if (node.is_leaf()) ill_formed("leaf without preterminal", where + " " + quoted(node.label()));
        check_label(labels, node.label(), where + " constituent");
        const auto children = node.children();
        for (std::size_t c = 0; c < children.size(); ++c) {
            walk(children.at(static_cast<std::int64_t>(c)), leaves, preterminals, where);
        }
    }
};

Run constituency_run(const fs::path& directory) {
    auto plan = make_plan<ConstituencyPlan>(directory);
    return [plan](const Input& input) {
        const TreeRules rules(assets_of(plan->bundle()));
        for (std::size_t s = 0; s < input.sentences.size(); ++s) {
            rules.check(plan->parse(input.sentences[s], input.upos[s]), input.sentences[s], input.upos[s], "parse");
        }
        const auto trees = plan->parse_many(input.sentences, input.upos);
        if (trees.size() != input.sentences.size()) ill_formed("result count differs from the input", "parse_many");
        for (std::size_t s = 0; s < trees.size(); ++s) rules.check(trees[s], input.sentences[s], input.upos[s], "parse_many");
        // first maps the document's sentence s back to input sentence first+s, because the second
        // bulk document starts at input sentence 1.
        auto check_document = [&](const Document& document, std::size_t first, const std::string& where) {
            const auto sentences = document.sentences();
            for (std::size_t s = 0; s < sentences.size(); ++s) {
                const auto tree = sentences.at(static_cast<std::int64_t>(s)).constituency();
                if (!tree) ill_formed("sentence without tree", where);
                rules.check(*tree, input.sentences[first + s], input.upos[first + s], where);
            }
        };
        check_document(plan->process(words_document(input, true)), 0, "process");
        const auto done = plan->process_bulk(words_documents(input, true));
        check_document(done[0], 0, "process_bulk");
        check_document(done[1], 1, "process_bulk");
    };
}

Run coref_run(const fs::path& directory) {
    auto plan = make_plan<CorefPlan>(directory);
    return [plan](const Input& input) {
        std::vector<std::string> words;
        std::vector<std::uint64_t> sentence_ids;
        // Flattens all sentences into one word list, with each word's sentence index kept
        // alongside.
        for (std::size_t s = 0; s < input.sentences.size(); ++s) {
            for (const std::string& word : input.sentences[s]) {
                words.push_back(word);
                sentence_ids.push_back(s);
            }
        }
        const CorefPrediction prediction = plan->resolve(words, sentence_ids);
        const std::uint64_t n = words.size();
        for (const auto& cluster : prediction.word_clusters) {
            for (std::uint64_t word : cluster) {
                if (word >= n) ill_formed("cluster word outside the words", "resolve " + std::to_string(word));
            }
        }
        // Spans are half-open [start, end) over the flat word list and must lie inside one
        // sentence. The first two tests keep both sentence_ids lookups in range. With sentences of
        // 3 and 4 words, [2,4) fails because word 2 is in sentence 0 and word 3 is in sentence 1.
        for (const auto& cluster : prediction.span_clusters) {
            for (const auto& [start, end] : cluster) {
                if (start >= end || end > n || sentence_ids[start] != sentence_ids[end - 1]) {
                    ill_formed("span outside its sentence",
                               "resolve [" + std::to_string(start) + ", " + std::to_string(end) + ")");
                }
            }
        }
        for (const auto& cluster : prediction.zero_words) {
            for (std::uint64_t word : cluster) {
                if (word >= n) ill_formed("zero word outside the words", "resolve " + std::to_string(word));
            }
        }
        auto check_document = [](const Document& document, const std::string& where) {
            const auto sentences = document.sentences();
            for (const auto& chain : document.coref()) {
                for (const CorefMention& mention : chain->mentions()) {
                    // A mention's sentence must index the document. Its word range is checked only
                    // when start.empty_index is not set.
                    if (mention.sentence() < 0 || static_cast<std::size_t>(mention.sentence()) >= sentences.size()) {
                        ill_formed("mention outside the sentences", where);
                    }
                    const auto count = sentences.at(mention.sentence()).words().size();
                    const auto& start = mention.start_word();
                    const auto& end = mention.end_word();
                    if (!start.empty_index &&
                        (start.word < 0 || end.word <= start.word || static_cast<std::size_t>(end.word) > count)) {
                        ill_formed("mention outside its sentence", where + " [" + std::to_string(start.word) + ", " +
                                                                       std::to_string(end.word) + ")");
                    }
                }
            }
        };
        check_document(plan->process(words_document(input, false)), "process");
        for (const Document& document : plan->process_bulk(words_documents(input, false))) {
            check_document(document, "process_bulk");
        }
    };
}

template <class... Errors>
std::vector<std::type_index> errors() {
    return {std::type_index(typeid(Errors))...};
}

// Maps a row's processor to its Kind. A processor absent here fails the row as "table: unknown
// processor".
const std::map<std::string, Kind>& kinds() {
    // The nested models: character language models in the taggers, the encoder-decoder of the lemmatizer and
    // the expander, the transformer (and its subword tokenizer, whose errors pass through it unchanged). The
    // character language model and coreference plans pass JSON errors of their assets through unchanged.
    static const std::map<std::string, Kind> table = {
        {"tokenize", {errors<TokenizerModelError>(), tokenize_run}},
        {"langid", {errors<LangIDModelError>(), langid_run}},
        {"morphseg", {errors<MorphSegModelError>(), morphseg_run}},
        {"forward_charlm", {errors<CharLMModelError, detail::JsonError>(), charlm_run}},
        {"lemma", {errors<LemmaModelError, Seq2SeqModelError>(), lemma_run}},
        {"mwt", {errors<MWTModelError, Seq2SeqModelError>(), mwt_run}},
        {"pos", {errors<POSModelError, CharLMModelError, TransformerError, WordPieceError, SubwordError>(), pos_run}},
        {"ner", {errors<NERModelError, CharLMModelError, TransformerError, WordPieceError, SubwordError>(), ner_run}},
        {"depparse", {errors<DepparseModelError, CharLMModelError, TransformerError, WordPieceError, SubwordError>(), depparse_run}},
        {"sentiment", {errors<SentimentModelError, CharLMModelError, TransformerError, WordPieceError, SubwordError>(), sentiment_run}},
        {"constituency", {errors<ConstituencyModelError, CharLMModelError, TransformerError, WordPieceError, SubwordError>(), constituency_run}},
        {"coref", {errors<CorefModelError, TransformerError, WordPieceError, SubwordError, detail::JsonError>(), coref_run}},
    };
    // Built once on the first call as a function-local static, then shared by every row.
    return table;
}

// ---------------------------------------------------------------------------------------------------------
// One row: nothing when it was refused well or ran well, else what happened.

struct Failure {
    std::string group;   // "load: <exception type>", "run: <exception type>" or "output: <rule>"
    std::string detail;
};

// refused and ran both count as passes. Only failed comes with a Failure.
enum class Outcome { refused, ran, failed };

// An id ending in /base/valid names the uncorrupted bundle, which must load. The id has to be
// longer than the suffix, so "/base/valid" alone is not a base row.
bool is_base(const Row& row) {
    const std::string suffix = "/base/valid";
    return row.id.size() > suffix.size() && row.id.compare(row.id.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// failure is set exactly when the result is failed.
Outcome run_row(const Row& row, const Input& input, std::optional<Failure>& failure) {
    const auto found = kinds().find(row.processor);
    if (found == kinds().end()) {
        failure = Failure{"table: unknown processor", row.processor};
        return Outcome::failed;
    }
    const Kind& kind = found->second;
    Run run;
    try {
        // Loading and running sit in separate try blocks. A load exception can then be judged as a
        // refusal, while any exception from the run is a failure.
        run = kind.load(row.bundle);
    } catch (const std::exception& error) {
        // typeid on a reference to a polymorphic std::exception gives the dynamic type, so only
        // exact matches pass. A class derived from an allowed error is not accepted.
        const std::type_index type(typeid(error));
        bool allowed = type == std::type_index(typeid(ModelBundleError));
        for (const std::type_index& refusal : kind.refusals) allowed = allowed || type == refusal;
        // An allowed error passes only for corrupted rows. The base row being refused is itself a
        // failure.
        if (allowed && !is_base(row)) return Outcome::refused;
        if (allowed) {
            failure = Failure{"load: the valid base is refused", type_name(typeid(error)) + ": " + first_line(error.what())};
            return Outcome::failed;
        }
        failure = Failure{"load: " + type_name(typeid(error)), first_line(error.what())};
        return Outcome::failed;
    } catch (...) {
        // Reached by anything thrown that does not derive from std::exception.
        failure = Failure{"load: an exception of no standard type", ""};
        return Outcome::failed;
    }
    try {
        run(input);
    } catch (const IllFormed& error) {
        // Caught before std::exception, since IllFormed is not one.
        failure = Failure{"output: " + error.rule, error.detail};
        return Outcome::failed;
    } catch (const std::exception& error) {
        failure = Failure{"run: " + type_name(typeid(error)), first_line(error.what())};
        return Outcome::failed;
    } catch (...) {
        failure = Failure{"run: an exception of no standard type", ""};
        return Outcome::failed;
    }
    return Outcome::ran;
}

// ---------------------------------------------------------------------------------------------------------
// Guards of the table run. A corrupted size can make the engine allocate without bound; on a shared machine
// that must end as an allocation failure of this process, not as the machine's memory: the address space
// gets a limit above what the process already holds (so the engine meets std::bad_alloc), or under
// AddressSanitizer, whose shadow memory takes the address space, an allocation hook aborts once the heap
// outgrows the same budget. A row still running after a deadline aborts the run naming the row, and a crash
// names its row before the signal's previous handler (the sanitizer's report, or the default) takes over.

#ifdef __SANITIZE_ADDRESS__
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
// Declared here so heap_hook can compare the live heap with heap_limit.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// 4 GiB (4 << 30 bytes), added on top of what the process already holds when the guard starts.
constexpr std::size_t kMemoryBudget = std::size_t{4} << 30;
// The watchdog checks about once a second, so a stuck row aborts between 60 and roughly 61 seconds
// after its start.
constexpr auto kRowDeadline = std::chrono::seconds(60);

// An absolute byte count of allocated heap above which heap_hook aborts; 0 turns the check off. It
// is atomic because the hook runs on whichever thread allocates, the watchdog included.
std::atomic<std::size_t> heap_limit{0};
// The running row's id, NUL-terminated: read by the watchdog under its mutex and by the crash handler.
char current_row[512] = "";

// The line goes out through a single write(2) to stderr, bypassing stream buffers, so it is
// visible before an abort that follows.
void say(const std::string& text) {
    const std::string line = text + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// Signals treated as crashes. previous_handlers is indexed in parallel with this array.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previous_handlers[std::size(kCrashSignals)];

// Runs as a signal handler, so it only writes the fixed prefix and the fixed row buffer. It
// restores this signal's previous handler, so the next delivery goes there.
void name_crashing_row(int signal) {
    static const char prefix[] = "corruption row crashed: ";
    (void)!::write(STDERR_FILENO, prefix, sizeof prefix - 1);
    (void)!::write(STDERR_FILENO, current_row, std::strlen(current_row));
    (void)!::write(STDERR_FILENO, "\n", 1);
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
        if (kCrashSignals[i] == signal) sigaction(signal, &previous_handlers[i], nullptr);
    }
    // A fault comes back from the faulting instruction to the previous handler; an abort is raised again.
    if (signal == SIGABRT) raise(signal);
}

#ifdef __SANITIZE_ADDRESS__
// Called on every allocation once installed. heap_limit is zeroed before say() allocates, so the
// hook's own allocations cannot trip it again.
void heap_hook(const volatile void*, std::size_t) {
    const std::size_t limit = heap_limit.load(std::memory_order_relaxed);
    if (limit != 0 && __sanitizer_get_current_allocated_bytes() > limit) {
        heap_limit.store(0);
        say(std::string("corruption row outgrew its memory budget: ") + current_row);
        std::abort();
    }
}
// The install call takes both hooks; frees need no check.
void free_hook(const volatile void*) {}
#endif

// Held for the whole loop. The constructor sets the memory cap, crash handlers and watchdog,
// start() marks each row, and the destructor stops the watchdog and restores the handlers and
// limits. It is not copyable because the watchdog thread captures this.
class RunGuard {
public:
    RunGuard() {
#ifdef __SANITIZE_ADDRESS__
        // Static, so the hooks are installed at most once per process. heap_limit is set only when
        // installation returned nonzero.
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(heap_hook, free_hook) != 0;
        if (installed) heap_limit = __sanitizer_get_current_allocated_bytes() + kMemoryBudget;
#else
        long pages = 0;
        // The first field of statm is the total program size in pages. If it cannot be read, pages
        // stays 0 and no limit is set.
        std::ifstream("/proc/self/statm") >> pages;
        getrlimit(RLIMIT_AS, &saved_);
        rlimit limit = saved_;
        // For example, 50,000 pages of 4096 bytes is 204,800,000 bytes, so the cap becomes that
        // plus 4 GiB.
        const rlim_t wanted = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + kMemoryBudget;
        // The limit is only ever lowered: an existing smaller soft limit is kept. limited_ records
        // whether there is anything to restore.
        if (pages > 0 && (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > wanted)) {
            limit.rlim_cur = wanted;
            limited_ = setrlimit(RLIMIT_AS, &limit) == 0;
        }
#endif
        struct sigaction handler {};
        handler.sa_handler = name_crashing_row;
        sigemptyset(&handler.sa_mask);
        // SA_NODEFER leaves the signal unblocked inside the handler, so the SIGABRT raised there
        // after restoring the previous handler is delivered at once.
        handler.sa_flags = SA_NODEFER;
        for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
            sigaction(kCrashSignals[i], &handler, &previous_handlers[i]);
        }
        // Started last, once the memory cap and the crash handlers are in place.
        watchdog_ = std::thread([this] { watch(); });
    }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

    ~RunGuard() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        watchdog_.join();
        for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) sigaction(kCrashSignals[i], &previous_handlers[i], nullptr);
        current_row[0] = '\0';
#ifdef __SANITIZE_ADDRESS__
        heap_limit = 0;
#else
        if (limited_) setrlimit(RLIMIT_AS, &saved_);
#endif
    }

    // Copies the id into the fixed buffer, cut to 511 bytes, and restarts the deadline clock.
    // Holding the mutex keeps the watchdog from reading a half-written name.
    void start(const std::string& row) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t size = std::min(row.size(), sizeof current_row - 1);
        std::memcpy(current_row, row.data(), size);
        current_row[size] = '\0';
        started_ = std::chrono::steady_clock::now();
    }

private:
    void watch() {
        // Wakes at least once a second, or when notified, and aborts only while a row is marked
        // and has run past kRowDeadline. heap_limit is zeroed first, so heap_hook does not abort
        // earlier on say()'s allocation.
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_) {
            wake_.wait_for(lock, std::chrono::seconds(1));
            if (!done_ && current_row[0] != '\0' && std::chrono::steady_clock::now() - started_ > kRowDeadline) {
                say("corruption row still running after " + std::to_string(kRowDeadline.count()) + " s: " +
                    std::string(current_row));
                heap_limit = 0;
                std::abort();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::chrono::steady_clock::time_point started_;
    std::thread watchdog_;
#ifndef __SANITIZE_ADDRESS__
    rlimit saved_{};
    bool limited_ = false;
#endif
};

const char* test_setting(const char* name) {
    // An unset variable and an empty one both count as not set.
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// A filter that names a kind selects that kind only ("pos" is no prefix of "pos_charlm_composite" rows).
bool selected(const Row& row, const char* filter, bool names_kind) {
    if (filter == nullptr) return true;
    // names_kind is decided once over the whole table. With it, only an exact kind match selects a
    // row; without it, the filter must be a prefix of the id, which rfind at position 0 tests.
    return names_kind ? row.kind == filter : row.id.rfind(filter, 0) == 0;
}

TEST(BundleProfileCorruption, EveryRowIsRefusedWithItsModelErrorOrRunsWellFormed) {
    const std::vector<Row> rows = read_table();
    // The table and input are read before the guard exists, so those reads fall outside the memory
    // cap and the deadline.
    ASSERT_FALSE(rows.empty()) << "no corruption table under " << kRoot;
    const Input input = read_input();
    const char* filter = test_setting("QUORVEL_CORRUPTION_ROWS");
    const char* after = test_setting("QUORVEL_CORRUPTION_AFTER");
    // Skipping applies only to selected rows. It ends after the row whose id equals after, and
    // that row is skipped too. An after that matches no selected row skips everything, and
    // run_rows then stays 0.
    bool skipping = after != nullptr;
    bool names_kind = false;
    // True when any row's kind equals the filter, which switches selection from id prefixes to
    // kinds.
    for (const Row& row : rows) names_kind = names_kind || (filter != nullptr && row.kind == filter);

    struct Counts {
        std::size_t refused = 0, ran = 0;
    };
    // Counts of passing rows per kind, printed whether or not any row failed.
    std::map<std::string, Counts> counts;
    // kind -> group -> "row id (description): detail"
    std::map<std::string, std::map<std::string, std::vector<std::string>>> failures;
    std::size_t failed = 0;
    std::size_t run_rows = 0;
    RunGuard guard;
    for (const Row& row : rows) {
        if (!selected(row, filter, names_kind)) continue;
        if (skipping) {
            skipping = row.id != after;
            continue;
        }
        // Printed and flushed only when filtering, so a crash's last stderr line names the row
        // that was running.
        if (filter != nullptr) std::cerr << "corruption row: " << row.id << std::endl;
        // Marked before run_row, so both the watchdog deadline and the crash handler refer to this
        // row.
        guard.start(row.id);
        ++run_rows;
        std::optional<Failure> failure;
        switch (run_row(row, input, failure)) {
            case Outcome::refused: ++counts[row.kind].refused; break;
            case Outcome::ran: ++counts[row.kind].ran; break;
            case Outcome::failed:
                ++failed;
                // run_row always sets failure on this outcome. The detail is appended only when it
                // is non-empty.
                failures[row.kind][failure->group].push_back(row.id + " (" + row.description + ")" +
                                                             (failure->detail.empty() ? "" : ": " + failure->detail));
                if (filter != nullptr) {
                    std::cerr << "corruption row failed: " << row.id << '\t' << failure->group << '\t'
                              << failure->detail << std::endl;
                }
                break;
        }
    }
    // Fails when the filter, or the skip, leaves no row to run.
    ASSERT_GT(run_rows, 0u) << "no row of the table is selected";
    for (const auto& [kind, count] : counts) {
        std::cout << "corruption rows of " << kind << ": " << count.refused << " refused, " << count.ran << " ran well"
                  << std::endl;
    }
    // With no failures, the printed counts are the only output. Otherwise the grouped report goes
    // out below as one non-fatal test failure.
    if (failed == 0) return;
    std::ostringstream report;
    report << failed << " of " << run_rows << " corruption rows failed\n";
    for (const auto& [kind, groups] : failures) {
        std::size_t total = 0;
        // Sums the rows over the kind's groups for the kind's heading line.
        for (const auto& group : groups) total += group.second.size();
        report << "\n" << kind << ": " << total << " rows\n";
        for (const auto& [group, items] : groups) {
            report << "  " << group << " (" << items.size() << ")\n";
            for (const std::string& item : items) report << "    " << item << "\n";
        }
    }
    ADD_FAILURE() << report.str();
}

}  // namespace
}  // namespace quorvel
