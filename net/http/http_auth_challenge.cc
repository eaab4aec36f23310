/*
 * Splits authentication header values into challenges and picks the one to answer.
 * ParseAuthChallenges walks a Reader over one value, with lower-cased schemes and parameter names
 * so that later comparisons can be exact. A comma separates both parameters and challenges, so the
 * parser reads ahead and moves the position back when a guess proves wrong. ChooseAuthChallenge
 * gathers the results of all values before it chooses, so a scheme's rank counts for more than its
 * place.
 */
#include "net/http/http_auth_challenge.h"

namespace net {
namespace {

bool IsTokenChar(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
    case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool IsToken68Char(char c) { return IsTokenChar(c) || c == '/' || c == '='; }

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A cursor over text it does not own. Positions are offsets into that text, so the parser can save
// one, read ahead and restore it.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool done() const { return pos_ >= text_.size(); }
  // The '\0' at the end lets callers compare with '=' or '"' without asking done() first.
  char peek() const { return done() ? '\0' : text_[pos_]; }
  void SkipSpaces() {
    while (!done() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  // Spaces and empty list elements.
  void SkipSeparators() {
    while (!done() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == ',')) ++pos_;
  }
  std::string_view Token() {
    size_t start = pos_;
    while (!done() && IsTokenChar(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  size_t pos() const { return pos_; }
  void set_pos(size_t pos) { pos_ = pos; }
  std::string_view rest() const { return text_.substr(pos_); }
  void Advance() { ++pos_; }
  // A quoted string after its opening quote; false when it does not end.
  bool QuotedString(std::string* out) {
    while (!done()) {
      char c = text_[pos_++];
      if (c == '"') return true;
      // The character after a backslash is taken as it is, so `a\"b` yields `a"b`; a backslash at
      // the very end leaves the string unterminated.
      if (c == '\\') {
        if (done()) return false;
        c = text_[pos_++];
      }
      out->push_back(c);
    }
    return false;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

// Returns the first match. The comparison is exact, and an absent parameter looks the same as one
// with an empty value.
std::string HttpAuthChallenge::Param(std::string_view name) const {
  for (const auto& [key, value] : params)
    if (key == name) return value;
  return {};
}

std::vector<HttpAuthChallenge> ParseAuthChallenges(std::string_view header_value) {
  std::vector<HttpAuthChallenge> challenges;
  Reader reader(header_value);
  reader.SkipSeparators();
  while (!reader.done()) {
    std::string_view scheme = reader.Token();
    // Token() does not move when it finds nothing, so going on here would loop forever.
    if (scheme.empty()) break;
    HttpAuthChallenge challenge;
    challenge.scheme = Lower(scheme);
    reader.SkipSpaces();
    // token68: a run of its characters not followed by "=" and a further value, up to a comma or
    // the end.
    size_t start = reader.pos();
    while (!reader.done() && IsToken68Char(reader.peek())) reader.Advance();
    std::string_view candidate = header_value.substr(start, reader.pos() - start);
    size_t after = reader.pos();
    reader.SkipSpaces();
    // '=' may only be trailing padding: `abc==` before a comma or the end is a token68, while
    // `a=b` has text after its '=' and is read again as a parameter.
    bool is_token68 = !candidate.empty() && (reader.done() || reader.peek() == ',') &&
                      candidate.find('=') != 0 &&
                      (candidate.find('=') == std::string_view::npos ||
                       candidate.find_first_not_of('=', candidate.find('=')) == std::string_view::npos);
    if (is_token68) {
      challenge.token68.assign(candidate);
      challenges.push_back(std::move(challenge));
      reader.SkipSeparators();
      continue;
    }
    reader.set_pos(start);
    (void)after;
    bool malformed = false;
    // Parameters until the next challenge's scheme (a token not followed by "=").
    while (!reader.done()) {
      reader.SkipSeparators();
      size_t param_start = reader.pos();
      std::string_view name = reader.Token();
      if (name.empty()) {
        if (!reader.done()) malformed = true;
        break;
      }
      reader.SkipSpaces();
      // In `Negotiate, Basic realm="x"`, `Basic` is read as a name but no '=' follows, so the
      // position goes back and the outer loop reads it as a scheme. Negotiate is kept without
      // parameters.
      if (reader.peek() != '=') {
        // The start of the next challenge.
        reader.set_pos(param_start);
        break;
      }
      reader.Advance();
      reader.SkipSpaces();
      std::string value;
      if (reader.peek() == '"') {
        reader.Advance();
        if (!reader.QuotedString(&value)) {
          malformed = true;
          break;
        }
      } else {
        value.assign(reader.Token());
      }
      challenge.params.emplace_back(Lower(name), std::move(value));
      reader.SkipSpaces();
      // A value must be followed by a comma or the end; `a=b c` makes the challenge malformed.
      if (!reader.done() && reader.peek() != ',') {
        malformed = true;
        break;
      }
    }
    if (malformed) break;
    challenges.push_back(std::move(challenge));
    reader.SkipSeparators();
  }
  return challenges;
}

bool ChooseAuthChallenge(const std::vector<std::string>& header_values, HttpAuthChallenge* out) {
  const HttpAuthChallenge* basic = nullptr;
  std::vector<HttpAuthChallenge> all;
  for (const std::string& value : header_values) {
    std::vector<HttpAuthChallenge> parsed = ParseAuthChallenges(value);
    for (HttpAuthChallenge& challenge : parsed) all.push_back(std::move(challenge));
  }
  // `basic` points into `all`, which is complete by now, so no reallocation can move its target.
  // The first digest ends the search at once; the first basic is only remembered.
  for (const HttpAuthChallenge& challenge : all) {
    if (challenge.scheme == "digest") {
      *out = challenge;
      return true;
    }
    if (challenge.scheme == "basic" && !basic) basic = &challenge;
  }
  if (!basic) return false;
  *out = *basic;
  return true;
}

}  // namespace net
