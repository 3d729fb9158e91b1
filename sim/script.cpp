// script.cpp - the device script reader: the whole text is checked before any of it is used.
#include "script.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <sys/stat.h>

namespace sim {

namespace {

struct Token {
    std::string text;
    std::size_t column; // 1-based
};

// Splits a line at blanks and around commas; a '#' ends it.
std::vector<Token> tokens_of(const std::string &line)
{
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < line.size() && line[i] != '#') {
        if (std::isspace(static_cast<unsigned char>(line[i]))) {
            ++i;
        } else if (line[i] == ',') {
            out.push_back({",", i + 1});
            ++i;
        } else {
            const std::size_t start = i;
            while (i < line.size() && line[i] != '#' && line[i] != ',' &&
                   !std::isspace(static_cast<unsigned char>(line[i])))
                ++i;
            out.push_back({line.substr(start, i - start), start + 1});
        }
    }
    return out;
}

// The text as a terminal may show it: bytes outside printable ASCII as \xHH.
std::string shown(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        out += c >= 0x20 && c < 0x7F ? std::string(1, char(c)) : std::string(escaped);
    }
    return out;
}

int hex_byte(const std::string &text)
{
    if (text.size() != 2 || !std::isxdigit(static_cast<unsigned char>(text[0])) ||
        !std::isxdigit(static_cast<unsigned char>(text[1])))
        return -1;
    return int(std::stoul(text, nullptr, 16));
}

// How many single-character edits (insert, delete, replace, swap neighbours) turn a into b.
std::size_t edits(const std::string &a, const std::string &b)
{
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        for (std::size_t j = 0; j <= b.size(); ++j) {
            if (i == 0 || j == 0) {
                d[i][j] = i + j;
                continue;
            }
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

const std::vector<std::string> RULE_WORDS = {"default", "none", "recording"};
// The answers: the scenarios, and the two that carry bytes.
std::vector<std::string> answer_words()
{
    std::vector<std::string> words = SCENARIO_NAMES;
    words.insert(words.end(), {"reply", "frame"});
    return words;
}

class Reader {
public:
    Reader(const std::string &name, unsigned line, std::vector<Token> tokens, std::size_t end)
        : name_(name), line_(line), tokens_(std::move(tokens)), end_(end) {}

    bool at_end() const { return next_ == tokens_.size(); }
    const Token *peek() const { return at_end() ? nullptr : &tokens_[next_]; }
    const Token &take() { return tokens_[next_++]; }

    // "NAME:LINE:COLUMN: expected WHAT, found ..." at the next token, or at the end of the line.
    bool fail(const std::string &what, std::string &error) const
    {
        const Token *t = peek();
        std::ostringstream out;
        out << name_ << ':' << line_ << ':' << (t ? t->column : end_) << ": expected " << what << ", found "
            << (t ? "'" + shown(t->text) + "'" : std::string("the end of the line"));
        error = out.str();
        return false;
    }

    // The same, with a hint where the token is a word within two typing slips of a keyword.
    bool fail_near(const std::string &what, const std::vector<std::string> &keywords, std::string &error) const
    {
        fail(what, error);
        const std::string hint = peek() ? nearest_keyword(peek()->text.substr(0, peek()->text.find(':')), keywords) : "";
        if (!hint.empty())
            error += "; did you mean '" + hint + "'?";
        return false;
    }

    // "NAME:LINE:COLUMN: WHY" at the token at column.
    bool refuse(std::size_t column, const std::string &why, std::string &error) const
    {
        error = name_ + ':' + std::to_string(line_) + ':' + std::to_string(column) + ": " + why;
        return false;
    }

private:
    std::string name_;
    unsigned line_;
    std::vector<Token> tokens_;
    std::size_t end_;
    std::size_t next_ = 0;
};

bool read_pattern(Reader &in, Pattern &out, std::string &error)
{
    if (in.peek()->text == "none") { // the empty request, N = 0
        in.take();
        return true;
    }
    while (!in.at_end() && in.peek()->text != "->") {
        if (out.rest)
            return in.fail("'->' after '*', which must end the request", error);
        const std::string &text = in.peek()->text;
        if (text == "*") {
            out.rest = true;
        } else if (text == "??") {
            out.bytes.push_back(Pattern::ANY);
        } else {
            const int byte = hex_byte(text);
            if (byte < 0) {
                in.fail_near("a request byte (two hex digits), '?" "?' for any byte or '*' for any rest",
                             out.bytes.empty() ? RULE_WORDS : std::vector<std::string>{}, error);
                // The two slips a rule's arrow invites: written without blanks, or left out.
                const std::vector<std::string> answers = answer_words();
                const std::string word = text.substr(0, text.find(':'));
                if (text.find("->") != std::string::npos)
                    error += "; '->' needs a blank on each side";
                else if (!out.bytes.empty() && std::find(answers.begin(), answers.end(), word) != answers.end())
                    error += "; is '->' missing before the answer?";
                return false;
            }
            out.bytes.push_back(byte);
        }
        in.take();
    }
    if (out.bytes.empty() && !out.rest)
        return in.fail("a request: its bytes, command code first, 'none' or 'default'", error);
    return true;
}

// Two-hex-digit bytes up to the next comma or the end of the line, at most `most` of them.
bool read_bytes(Reader &in, std::vector<uint8_t> &out, std::size_t most, const char *what, std::string &error)
{
    while (!in.at_end() && in.peek()->text != "," && in.peek()->text != "waits") {
        const Token &t = *in.peek();
        const int byte = hex_byte(t.text);
        if (byte < 0)
            return in.refuse(t.column, "'" + shown(t.text) + "' is not a hex byte (two hex digits, 00 to FF)", error);
        if (out.size() == most)
            return in.refuse(t.column, std::string(what) + " holds at most " + std::to_string(most) +
                                           " bytes; this is byte " + std::to_string(most + 1), error);
        out.push_back(uint8_t(byte));
        in.take();
    }
    return true;
}

// A whole number of at most nine digits, so that it can never wrap; -1 for anything else.
long small_number(const std::string &text)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stol(text);
}

// The waits of the exchange a rule fixes: a request of known length, then a stall, which times out
// at its wait, or the whole of the reply the host reads; 0 where the request or the answer leaves
// it open (or a stall past its frame, which is refused as such). `gives_up`: the host gives up on
// that last wait, one a stall holds or whose byte a frame cut short never sends.
std::size_t exchange_waits(const Pattern *pattern, const Scenario &answer, bool &gives_up)
{
    gives_up = answer.stall_request > 0 || answer.stall_reply > 0;
    if (pattern == nullptr || pattern->rest || answer.line != Scenario::Line::Normal)
        return 0;
    if (answer.stall_request > 0)
        return answer.stall_request;
    // The host reads L1, L2, the bytes its own length rule keeps of L2 + 1, and a checksum.
    const auto read_of = [](std::size_t l2) { return (l2 + 1 > 120 ? 100 : l2 + 1) + 3; };
    const std::size_t n = pattern->bytes.size();
    std::size_t reads;
    if (answer.reply == Scenario::Reply::Frame || !answer.script.empty()) {
        // The frame's own bytes, or up to the first that never came.
        const std::vector<uint8_t> &frame = answer.script;
        const std::size_t whole = frame.size() >= 2 ? read_of(frame[1]) : 0;
        gives_up = frame.size() < 2 || frame.size() < whole;
        reads = gives_up ? frame.size() + 1 : whole;
    } else if (answer.reply == Scenario::Reply::Payload) {
        reads = read_of(uint8_t(answer.payload.size() - 1));
    } else if (answer.reply == Scenario::Reply::Long) {
        reads = read_of(answer.long_length);
    } else { // echo, and the faults that alter it without changing its length
        reads = echo_frame_size(n);
    }
    if (answer.stall_reply > 0) {
        if (answer.stall_reply > reads)
            return 0;
        reads = answer.stall_reply;
    }
    // L, L, the request bytes, its checksum and the wait after it; then each reply byte.
    return n + 4 + reads;
}

// The recorded timing after 'waits': W:R (wait W ends on status read R) or W:timeout, W rising, and
// within the exchange where the rule fixes its length, none after one that timed out.
bool read_waits(Reader &in, const Pattern *pattern, Scenario &out, std::string &error)
{
    bool gives_up = false;
    const std::size_t last = exchange_waits(pattern, out, gives_up);
    const std::string form = "W:R (wait " + WAIT_NUMBER.text() + " shows ready on status read " + WAIT_READ.text() +
                             ") or W:timeout";
    if (in.at_end() || in.peek()->text == ",")
        return in.fail(form, error);
    while (!in.at_end() && in.peek()->text != ",") {
        const Token &t = *in.peek();
        const std::size_t colon = t.text.find(':');
        const long w = colon == std::string::npos ? -1 : small_number(t.text.substr(0, colon));
        const std::string r_text = colon == std::string::npos ? "" : t.text.substr(colon + 1);
        const long r = r_text == "timeout" ? long(WAIT_TIMED_OUT) : small_number(r_text);
        if (w < 0 || r < 0)
            return in.refuse(t.column, "'" + shown(t.text) + "' is not " + form, error);
        if (w < long(WAIT_NUMBER.low) || w > long(WAIT_NUMBER.high))
            return in.refuse(t.column, "wait " + std::to_string(w) + " is not one of the " +
                                           std::to_string(WAIT_NUMBER.high) + " waits an exchange can have (" +
                                           WAIT_NUMBER.text() + ")", error);
        if (r != long(WAIT_TIMED_OUT) && (r < long(WAIT_READ.low) || r > long(WAIT_READ.high)))
            return in.refuse(t.column + colon + 1, "a wait shows ready on status read " + WAIT_READ.text() +
                                                        " (2 is the quick answer, left out); found " + r_text, error);
        if (out.line != Scenario::Line::Normal)
            return in.refuse(t.column, "wait " + std::to_string(w) + " would never act: " + scenario_name(out) +
                                           " shows the same status on every read, whatever the waits", error);
        if (last != 0 && std::size_t(w) > last)
            return in.refuse(t.column, "wait " + std::to_string(w) + " would never act: this rule's exchange has " +
                                           std::to_string(last) + " waits (W from 1 to " + std::to_string(last) + ")",
                             error);
        // The host gives up on the last wait of a stall or a frame cut short, whatever was recorded for it.
        if (last != 0 && std::size_t(w) == last && r != long(WAIT_TIMED_OUT) && gives_up)
            return in.refuse(t.column, "wait " + std::to_string(w) + " would never act: " + scenario_name(out) +
                                           " never ends it, and the host gives up on it (write " + std::to_string(w) +
                                           ":timeout, or leave it out)", error);
        if (!out.waits.empty() && unsigned(w) <= out.waits.back().first)
            return in.refuse(t.column, "wait " + std::to_string(w) + " comes after wait " +
                                           std::to_string(out.waits.back().first) + ": the waits go in order",
                             error);
        // A wait that times out ends the exchange: the host gives the call up there.
        if (!out.waits.empty() && out.waits.back().second == WAIT_TIMED_OUT)
            return in.refuse(t.column, "wait " + std::to_string(w) + " would never act: wait " +
                                           std::to_string(out.waits.back().first) +
                                           " times out, and that ends the exchange", error);
        out.waits.emplace_back(unsigned(w), unsigned(r));
        in.take();
    }
    return true;
}

// An answer and its recorded timing; `pattern` the rule's request, nullptr for the default.
bool read_answer(Reader &in, const Pattern *pattern, Scenario &out, std::string &error)
{
    const char *const expected = "an answer: echo, reply BYTES, frame BYTES, or one of silent, absent, bad-checksum, "
                                 "length-mismatch, long-reply:L2, stall-request:K, stall-reply:K, slow:K";
    const Token *t = in.peek();
    if (t == nullptr || t->text == ",")
        return in.fail(expected, error);
    if (t->text == "reply") {
        in.take();
        out.reply = Scenario::Reply::Payload;
        if (in.peek() != nullptr && in.peek()->text.compare(0, 3, "l1=") == 0) {
            out.l1 = hex_byte(in.peek()->text.substr(3));
            if (out.l1 < 0)
                return in.fail("l1=HH, the first length byte in two hex digits", error);
            in.take();
        }
        if (in.at_end() || in.peek()->text == ",")
            return in.fail("the reply's bytes (two hex digits each)", error);
        if (!read_bytes(in, out.payload, 256, "a reply", error))
            return false;
    } else if (t->text == "frame") {
        in.take();
        out.reply = Scenario::Reply::Frame;
        if (!read_bytes(in, out.script, std::numeric_limits<std::size_t>::max(), "a frame", error))
            return false;
    } else if (std::string range; !parse_scenario(t->text, out, range)) {
        return range.empty() ? in.fail_near(expected, answer_words(), error)
                             : in.refuse(t->column, range + ", found '" + shown(t->text) + "'", error);
    } else {
        in.take();
    }
    if (!in.at_end() && in.peek()->text == "waits") {
        in.take();
        return read_waits(in, pattern, out, error);
    }
    return true;
}

// The frame byte (1-based) from which on a request is known to match this pattern or not: the
// length byte, or the last request byte it names; 0 for '*' alone, which matches any request.
std::size_t decided_at(const Pattern &pattern)
{
    std::size_t at = pattern.rest && pattern.bytes.empty() ? 0 : 1;
    for (std::size_t i = 0; i < pattern.bytes.size(); ++i)
        if (pattern.bytes[i] != Pattern::ANY)
            at = 3 + i; // frame: L, L, then request byte i at 3 + i
    return at;
}

// The frame byte before whose wait an answer first acts: silent, absent and slow from the first
// wait on, stall-request:K at byte K; every other answer only once the whole request is in.
std::size_t acts_at(const Scenario &answer)
{
    if (answer.line != Scenario::Line::Normal || answer.ready_after > 0)
        return 1;
    std::size_t at = std::numeric_limits<std::size_t>::max();
    if (answer.stall_request > 0)
        at = answer.stall_request;
    if (!answer.waits.empty()) // wait W comes before frame byte W
        at = std::min<std::size_t>(at, answer.waits.front().first);
    return at;
}

// Where the line holds a control byte other than a tab, its index; npos where none.
std::size_t control_byte(const std::string &line)
{
    for (std::size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return i;
    }
    return std::string::npos;
}

} // namespace

std::string nearest_keyword(const std::string &word, const std::vector<std::string> &keywords)
{
    std::string best;
    std::size_t fewest = 3; // two slips at most, and fewer than half the word
    for (const std::string &keyword : keywords) {
        const std::size_t d = edits(word, keyword);
        if (d < fewest && 2 * d < keyword.size() && d > 0) {
            fewest = d;
            best = keyword;
        }
    }
    return best;
}

bool parse_script(const std::string &text, const std::string &name, Script &out, std::string &error)
{
    Script script;
    bool have_default = false;
    bool have_rule = false;
    // Notepad begins a UTF-8 file with a byte-order mark.
    std::istringstream lines(text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text);
    std::string line;
    for (unsigned number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back(); // a script written on Windows
        const std::vector<Token> tokens = tokens_of(line);
        Reader in(name, number, tokens, line.size() + 1);
        if (const std::size_t at = control_byte(line); at != std::string::npos) // no part of a script
            return in.refuse(at + 1, "expected text, found the control byte " + shown(line.substr(at, 1)), error);
        if (in.at_end())
            continue;
        if (in.peek()->text == "recording") { // the recorder's first line: entries answer call by call
            if (have_rule || script.recording)
                return in.fail("a rule ('recording' only heads a script)", error);
            in.take();
            if (!in.at_end())
                return in.fail("the end of the line after 'recording'", error);
            script.recording = true;
            continue;
        }
        have_rule = true;

        Rule rule;
        const bool is_default = in.peek()->text == "default";
        if (is_default) {
            if (have_default)
                return in.fail("one default only; this script has one already", error);
            in.take();
            have_default = true;
        } else if (!read_pattern(in, rule.pattern, error)) {
            return false;
        }
        if (in.at_end() || in.take().text != "->")
            return in.fail("'->' between the request and its answers", error);
        for (;;) {
            Scenario answer;
            const std::size_t column = in.at_end() ? line.size() + 1 : in.peek()->column;
            const std::string text = in.at_end() ? "" : in.peek()->text;
            if (!read_answer(in, is_default ? nullptr : &rule.pattern, answer, error))
                return false;
            // A rule answers only requests it matches: an answer may not act before the bytes that
            // tell its request apart have arrived. A recording is answered call by call instead.
            const std::size_t decided = is_default ? 0 : decided_at(rule.pattern);
            const bool too_early = !script.recording && acts_at(answer) <= decided;
            if (too_early && answer.ready_after > 0)
                return in.refuse(column,
                                 text + " acts from the first wait, before this rule's request is known (from frame "
                                        "byte " + std::to_string(decided) + " on): write '* -> " + text +
                                     "' to slow every request, or record the exchange",
                                 error);
            if (too_early)
                return in.refuse(column,
                                 text + " acts before frame byte " + std::to_string(acts_at(answer)) +
                                     " has been taken, but this rule's request is known only from frame byte " +
                                     std::to_string(decided) + " on: use stall-request:" +
                                     std::to_string(decided + 1) + " or later, '*' as the request, or a recording",
                                 error);
            // Where the rule fixes its request's length, a stall must lie within that exchange.
            std::string why;
            if (!is_default && !rule.pattern.rest && !stall_fits(answer, rule.pattern.bytes.size(), why))
                return in.refuse(column, text + " would never act: " + why, error);
            rule.answers.push_back(answer);
            if (in.at_end())
                break;
            if (in.peek()->text != ",")
                return in.fail("',' before the next answer, or the end of the line", error);
            in.take();
        }
        // The rule as written, blanks evened out, for saying which one answered.
        std::string written;
        for (const Token &t : tokens)
            written += (written.empty() || t.text == "," ? "" : " ") + t.text;
        if (is_default) {
            script.fallback = rule.answers;
            script.fallback_line = number;
            script.fallback_text = written;
        } else {
            rule.line = number;
            rule.text = written;
            script.rules.push_back(rule);
        }
    }
    out = std::move(script);
    return true;
}

// Through C's stdio: C++ file streams bring in a runtime call (_fstat64) that Windows 98 and NT 4 lack.
bool read_head(const std::string &path, std::size_t limit, std::string &text)
{
    errno = 0;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    text.assign(limit, '\0');
    text.resize(std::fread(&text[0], 1, limit, file));
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return !failed;
}

bool load_script(const std::string &path, Script &out, std::string &error)
{
    // Only a regular file: a directory reads as nothing, a FIFO blocks, /dev/zero never ends.
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        error = path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    std::string text;
    if (!read_head(path, LARGEST_SCRIPT + 1, text)) {
        error = path + ": cannot be read: " + std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    if (text.size() > LARGEST_SCRIPT) {
        error = path + ": larger than " + std::to_string(LARGEST_SCRIPT >> 20) + " MiB, which no device script needs";
        return false;
    }
    return parse_script(text, path, out, error);
}

} // namespace sim
