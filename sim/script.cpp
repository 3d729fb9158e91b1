// script.cpp - the device script reader: the whole text is checked before any of it is used.
#include "script.h"

#include <cctype>
#include <fstream>
#include <sstream>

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

int hex_byte(const std::string &text)
{
    if (text.size() != 2 || !std::isxdigit(static_cast<unsigned char>(text[0])) ||
        !std::isxdigit(static_cast<unsigned char>(text[1])))
        return -1;
    return int(std::stoul(text, nullptr, 16));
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
            << (t ? "'" + t->text + "'" : std::string("the end of the line"));
        error = out.str();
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
            if (byte < 0)
                return in.fail("a request byte (two hex digits), '?" "?' for any byte or '*' for any rest", error);
            out.bytes.push_back(byte);
        }
        in.take();
    }
    if (out.bytes.empty() && !out.rest)
        return in.fail("a request: its bytes, command code first, 'none' or 'default'", error);
    return true;
}

// Two-hex-digit bytes up to the next comma or the end of the line.
void read_bytes(Reader &in, std::vector<uint8_t> &out)
{
    while (!in.at_end() && hex_byte(in.peek()->text) >= 0)
        out.push_back(uint8_t(hex_byte(in.take().text)));
}

bool read_answer(Reader &in, Scenario &out, std::string &error)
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
        read_bytes(in, out.payload);
        if (out.payload.empty() || out.payload.size() > 256)
            return in.fail(out.payload.empty() ? "the reply's bytes (two hex digits each)" : "at most 256 reply bytes",
                           error);
    } else if (t->text == "frame") {
        in.take();
        out.reply = Scenario::Reply::Frame;
        read_bytes(in, out.script);
    } else if (!parse_scenario(t->text, out)) {
        return in.fail(expected, error);
    } else {
        in.take();
    }
    return true;
}

} // namespace

bool parse_script(const std::string &text, const std::string &name, Script &out, std::string &error)
{
    Script script;
    bool have_default = false;
    std::istringstream lines(text);
    std::string line;
    for (unsigned number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back(); // a script written on Windows
        std::vector<Token> tokens = tokens_of(line);
        if (tokens.empty())
            continue;
        Reader in(name, number, std::move(tokens), line.size() + 1);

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
            if (!read_answer(in, answer, error))
                return false;
            rule.answers.push_back(answer);
            if (in.at_end())
                break;
            if (in.peek()->text != ",")
                return in.fail("',' before the next answer, or the end of the line", error);
            in.take();
        }
        if (is_default)
            script.fallback = rule.answers;
        else
            script.rules.push_back(rule);
    }
    out = std::move(script);
    return true;
}

bool load_script(const std::string &path, Script &out, std::string &error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return parse_script(text.str(), path, out, error);
}

} // namespace sim
