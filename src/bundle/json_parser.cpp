// Strict single-pass JSON parser and whole-file loading.

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "document/unicode.hpp"
#include "quorvel/bundle.hpp"

namespace quorvel::detail {
namespace {

// Only these four bytes count as JSON whitespace, so a form feed or vertical tab between tokens is
// a token error rather than being skipped.
bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives the value of one hex digit in either case, or -1 so that parse_hex4 can reject the byte;
// for example, 'B' and 'b' both give 11.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The C locale for strtod, whatever the process locale is.
locale_t c_locale() {
    // Created once on first use and shared by every later parse; strtod_l reads "1.5" with a dot
    // through it even when the process locale expects a comma.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// Walks the text once with a single byte cursor, position_, which every parse_* method advances
// past what it consumed. Every error throws JsonError carrying the cursor's offset.
class JsonParser {
public:
    // Only a pointer and size are kept, so the text must outlive the parser; parse_json keeps it
    // alive for the whole call.
    explicit JsonParser(std::string_view text) : size_(text.size()), data_(text.data()) {}

    // A document is exactly one value with optional whitespace around it; "1 2" parses the 1 and
    // then fails on the 2 as trailing data.
    JsonValue parse_document() {
        skip_whitespace();
        JsonValue value = parse_json_value(0);
        skip_whitespace();
        if (position_ != size_) fail("unexpected trailing data");
        return value;
    }

private:
    // The offset is where the cursor stands when the error is noticed, which can be past the bad
    // byte, as in parse_hex4, where the cursor has already moved on.
    [[noreturn]] void fail(std::string_view message) const {
        std::string text(message);
        text += " at JSON byte ";
        text += std::to_string(position_);
        throw JsonError(text);
    }

    bool at_end() const { return position_ >= size_; }
    char peek() const { return data_[position_]; }
    std::size_t remaining() const { return size_ - position_; }

    void skip_whitespace() {
        while (!at_end() && is_json_whitespace(peek())) ++position_;
    }

    // Consumes c when it is the next byte.
    bool consume(char c) {
        if (at_end() || peek() != c) return false;
        ++position_;
        return true;
    }

    // Works like consume, but a missing byte is an error that names the byte wanted, such as
    // "expected ':' at JSON byte 7".
    void expect(char c) {
        if (at_end() || peek() != c) {
            std::string message = "expected '";
            message += c;
            message += "'";
            fail(message);
        }
        ++position_;
    }

    // Dispatches on the first byte. depth counts enclosing arrays and objects and rises only when
    // one opens, so a scalar never fails the depth bound.
    JsonValue parse_json_value(std::size_t depth) {
        if (at_end()) fail("unexpected end of JSON");
        switch (peek()) {
            case 'n': return parse_literal("null", JsonValue());
            case 't': return parse_literal("true", JsonValue(true));
            case 'f': return parse_literal("false", JsonValue(false));
            case '"': return JsonValue(parse_json_string());
            case '[': return parse_array(depth + 1);
            case '{': return parse_object(depth + 1);
            default:
                // A JSON number can start only with a minus sign or a digit, so "+1" and ".5" fall
                // through to the token error.
                if (peek() == '-' || is_digit(peek())) return parse_number();
                fail("unexpected JSON token");
        }
    }

    JsonValue parse_literal(std::string_view literal, JsonValue value) {
        // The length test comes first, so the comparison never reads past the end; the match is
        // byte for byte, so "nul" and "True" fail.
        if (remaining() < literal.size() || std::string_view(data_ + position_, literal.size()) != literal) {
            fail("invalid JSON literal");
        }
        position_ += literal.size();
        return value;
    }

    // Each array or object is one level of recursion; the bound is checked on its opening byte.
    void check_depth(std::size_t depth) const {
        // With a bound of 2, "[[1]]" passes at depths 1 and 2, while "[[[1]]]" fails on its third
        // opening bracket.
        if (depth > kMaxJsonDepth) {
            fail("JSON nesting is deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        }
    }

    JsonValue parse_array(std::size_t depth) {
        check_depth(depth);
        expect('[');
        JsonValue::Array items;
        skip_whitespace();
        // The empty case is handled before the loop, so "[]" is accepted while "[1,]" still fails,
        // because a value is required after each comma.
        if (consume(']')) return JsonValue(std::move(items));
        while (true) {
            skip_whitespace();
            items.push_back(parse_json_value(depth));
            skip_whitespace();
            if (consume(']')) return JsonValue(std::move(items));
            expect(',');
        }
    }

    JsonValue parse_object(std::size_t depth) {
        check_depth(depth);
        expect('{');
        JsonValue::Object members;
        skip_whitespace();
        // As with arrays, "{}" is accepted, and after a comma the loop demands a quoted key, so a
        // trailing comma fails.
        if (consume('}')) return JsonValue(std::move(members));
        while (true) {
            skip_whitespace();
            if (at_end() || peek() != '"') fail("expected object key");
            std::string key = parse_json_string();
            skip_whitespace();
            expect(':');
            skip_whitespace();
            JsonValue value = parse_json_value(depth);
            auto inserted = members.emplace(std::move(key), std::move(value));
            // A repeated key is an error rather than letting the first or last one win, so
            // {"a":1,"a":2} fails here.
            if (!inserted.second) fail("duplicate object key");
            skip_whitespace();
            if (consume('}')) return JsonValue(std::move(members));
            expect(',');
        }
    }

    // Callers have checked that four bytes remain. Digits are folded in most significant first, so
    // "00e9" gives 0xE9.
    std::uint32_t parse_hex4() {
        std::uint32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(data_[position_++]);
            if (digit < 0) fail("invalid Unicode escape");
            unit = unit * 16 + static_cast<std::uint32_t>(digit);
        }
        return unit;
    }

    void parse_unicode_escape(std::string& out) {
        if (remaining() < 4) fail("truncated Unicode escape");
        const std::uint32_t unit = parse_hex4();
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (remaining() < 6 || data_[position_] != '\\' || data_[position_ + 1] != 'u') {
                fail("missing low surrogate");
            }
            position_ += 2;
            if (remaining() < 4) fail("truncated Unicode escape");
            const std::uint32_t low = parse_hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("invalid low surrogate");
            append_utf8(0x10000 + (unit - 0xD800) * 0x400 + (low - 0xDC00), out);
            return;
        }
        // A low surrogate without a high one before it stands for no code point and is refused.
        if (unit >= 0xDC00 && unit <= 0xDFFF) fail("unpaired low surrogate");
        append_utf8(unit, out);
    }

    std::string parse_json_string() {
        expect('"');
        std::string out;
        while (true) {
            if (at_end()) fail("unterminated string");
            // Bytes other than the quote, the backslash and control bytes are copied as they are,
            // so the string's UTF-8 is not checked here.
            const char c = data_[position_++];
            if (c == '"') return out;
            // Raw bytes below 0x20, such as a literal newline, must be written as escapes inside a
            // string.
            if (static_cast<unsigned char>(c) < 0x20) fail("unescaped control character in string");
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (at_end()) fail("truncated string escape");
            const char escape = data_[position_++];
            switch (escape) {
                case '"':
                case '\\':
                case '/': out.push_back(escape); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': parse_unicode_escape(out); break;
                default: fail("invalid string escape");
            }
        }
    }

    JsonValue parse_number() {
        const std::size_t start = position_;
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            ++position_;
            if (at_end()) fail("truncated number");
            if (!is_digit(peek())) fail("invalid number");
        }
        // A single zero may begin a number only if no digit follows it: "0.5" is accepted, "012"
        // is not.
        if (peek() == '0') {
            ++position_;
            if (!at_end() && is_digit(peek())) fail("leading zero in number");
        } else {
            while (!at_end() && is_digit(peek())) ++position_;
        }
        // Any fraction or exponent makes the token a double even when its value is whole, so "2.0"
        // and "1e3" are not integers.
        bool integral = true;
        if (!at_end() && peek() == '.') {
            integral = false;
            ++position_;
            if (at_end() || !is_digit(peek())) fail("missing fractional digits");
            while (!at_end() && is_digit(peek())) ++position_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            integral = false;
            ++position_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++position_;
            if (at_end() || !is_digit(peek())) fail("missing exponent digits");
            while (!at_end() && is_digit(peek())) ++position_;
        }
        const std::string_view token(data_ + start, position_ - start);
        if (integral) {
            // Magnitude in unsigned arithmetic; a token outside the 64-bit range becomes a double.
            const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
            std::uint64_t magnitude = 0;
            bool fits = true;
            for (std::size_t i = negative ? 1 : 0; i < token.size(); ++i) {
                const std::uint64_t digit = static_cast<std::uint64_t>(token[i] - '0');
                // This is the test magnitude * 10 + digit > limit, rearranged so that the test
                // itself cannot overflow.
                if (magnitude > (limit - digit) / 10) {
                    fits = false;
                    break;
                }
                magnitude = magnitude * 10 + digit;
            }
            if (fits) {
                if (!negative) return JsonValue(static_cast<std::int64_t>(magnitude));
                // INT64_MIN is handled apart because negating its magnitude as a signed value
                // would overflow.
                return JsonValue(magnitude == (std::uint64_t{1} << 63)
                                     ? INT64_MIN
                                     : -static_cast<std::int64_t>(magnitude));
            }
        }
        // strtod_l needs a terminated string, and the token is a view into the middle of the text.
        const std::string copy(token);
        char* end = nullptr;
        const double value = strtod_l(copy.c_str(), &end, c_locale());
        // The whole token must be consumed and the result must be finite, so an exponent too large
        // to represent, such as "1e999", is refused instead of becoming infinity.
        if (end != copy.c_str() + copy.size() || !std::isfinite(value)) fail("invalid floating-point number");
        return JsonValue(value);
    }

    std::size_t size_;
    const char* data_;
    std::uint64_t position_ = 0;
};

// Closes a descriptor on every path out.
struct DescriptorCloser {
    int descriptor;
    ~DescriptorCloser() {
        if (descriptor >= 0) ::close(descriptor);
    }
};

}  // namespace

JsonValue parse_json(std::string_view text) { return JsonParser(text).parse_document(); }

std::string load_text_file(const std::filesystem::path& path) {
    // Non-blocking open so that a FIFO is refused instead of waited on; close-on-exec so that no child
    // process inherits it.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) throw JsonError("cannot open JSON file: " + path.string());
    DescriptorCloser closer{descriptor};
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) throw JsonError("cannot read JSON file: " + path.string());
    // Only a regular file has an end: a device or a FIFO could be read without bound.
    if (!S_ISREG(status.st_mode)) throw JsonError("cannot read JSON file: " + path.string() + ": not a regular file");
    // Read straight into the result: its size is known, and the file may still grow while it is read.
    std::string content(static_cast<std::size_t>(status.st_size) + 1, '\0');
    std::size_t filled = 0;
    while (true) {
        // Only a file that grew after fstat fills the buffer; doubling it lets reading go on to
        // the real end.
        if (filled == content.size()) content.resize(content.size() * 2);
        const ssize_t count = ::read(descriptor, &content[filled], content.size() - filled);
        if (count == 0) break;
        if (count < 0) {
            // A read interrupted by a signal is retried rather than reported as a failure.
            if (errno == EINTR) continue;
            throw JsonError("cannot read JSON file: " + path.string());
        }
        filled += static_cast<std::size_t>(count);
    }
    content.resize(filled);
    return content;
}

JsonValue load_json(const std::filesystem::path& path) { return parse_json(load_text_file(path)); }

}  // namespace quorvel::detail
