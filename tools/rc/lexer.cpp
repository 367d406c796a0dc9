/*
 * Tokenizes resource-script text and runs a small preprocessor over it. Run starts ProcessFile on
 * the top file, which reads the file, strips a UTF-8 byte order mark, joins continuation lines,
 * handles # directives against a stack of conditional blocks and recurses for #include. All other
 * active lines are tokenized, and their identifiers are replaced by object-like macros through
 * Expand. The macro table and the list of files read persist across includes, and Run ends the
 * stream with one End token.
 */
#include "tools/rc/lexer.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace rc {
namespace {

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Splits one source line into tokens; in_comment carries a /* */ comment
// across lines.
void TokenizeLine(const std::string& line, const Location& where, bool& in_comment, std::vector<Token>& out) {
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    if (in_comment) {
      size_t close = line.find("*/", i);
      // The rest of the line lies inside the comment, and in_comment stays set for the next line.
      if (close == std::string::npos) return;
      i = close + 2;
      in_comment = false;
      continue;
    }
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (c == '/' && i + 1 < n && line[i + 1] == '/') {
      return;
    } else if (c == '/' && i + 1 < n && line[i + 1] == '*') {
      in_comment = true;
      i += 2;
    } else if (c == '"' || ((c == 'L' || c == 'l') && i + 1 < n && line[i + 1] == '"')) {
      if (c != '"') ++i;
      ++i;
      Token t;
      t.kind = Tok::String;
      t.where = where;
      bool closed = false;
      while (i < n) {
        char d = line[i];
        if (d == '"') {
          if (i + 1 < n && line[i + 1] == '"') {  // "" stands for one quote
            t.text += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        if (d == '\\') {
          // Escapes are decoded here, and any escape not listed is an error rather than kept
          // literally.
          if (i + 1 >= n) throw Error(where, "backslash at the end of a string");
          char e = line[i + 1];
          switch (e) {
            case 'n': t.text += '\n'; break;
            case 'r': t.text += '\r'; break;
            case 't': t.text += '\t'; break;
            case 'a': t.text += '\a'; break;
            case '0': t.text += '\0'; break;
            case '\\': t.text += '\\'; break;
            case '"': t.text += '"'; break;
            case '\'': t.text += '\''; break;
            default:
              throw Error(where, std::string("unknown escape sequence '\\") + e + "' in string");
          }
          i += 2;
          continue;
        }
        t.text += d;
        ++i;
      }
      if (!closed) throw Error(where, "unterminated string");
      out.push_back(std::move(t));
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t start = i;
      int base = 10;
      // 0x or 0X switches to hex; in decimal the loop below stops at the first non-digit.
      if (c == '0' && i + 1 < n && (line[i + 1] == 'x' || line[i + 1] == 'X')) {
        base = 16;
        i += 2;
      }
      size_t digits = i;
      while (i < n && std::isxdigit(static_cast<unsigned char>(line[i])) &&
             (base == 16 || std::isdigit(static_cast<unsigned char>(line[i]))))
        ++i;
      // Reached for a bare 0x: the message shows 0x and the character after it.
      if (i == digits) throw Error(where, "malformed number '" + line.substr(start, i - start + 1) + "'");
      Token t;
      t.kind = Tok::Number;
      t.where = where;
      unsigned long long v = 0;
      for (size_t k = digits; k < i; ++k) {
        int d = std::isdigit(static_cast<unsigned char>(line[k])) ? line[k] - '0'
                                                                  : std::tolower(static_cast<unsigned char>(line[k])) - 'a' + 10;
        v = v * base + d;
        // Checked after each digit, so v stays within 32 bits before the next multiply and cannot
        // wrap: 0x1FFFFFFFF fails at its ninth digit.
        if (v > 0xFFFFFFFFull) throw Error(where, "number too large: " + line.substr(start, i - start));
      }
      // Any mix of L and U suffixes is consumed; only L is recorded.
      while (i < n && (line[i] == 'L' || line[i] == 'l' || line[i] == 'U' || line[i] == 'u')) {
        if (line[i] == 'L' || line[i] == 'l') t.long_suffix = true;
        ++i;
      }
      // A letter or underscore right after the number, as in 12ab, makes it malformed; the message
      // then shows 12a.
      if (i < n && IsIdentChar(line[i])) throw Error(where, "malformed number '" + line.substr(start, i - start + 1) + "'");
      t.value = static_cast<long long>(v);
      t.text = line.substr(start, i - start);
      out.push_back(std::move(t));
    } else if (IsIdentStart(c)) {
      size_t start = i;
      while (i < n && IsIdentChar(line[i])) ++i;
      Token t;
      t.kind = Tok::Ident;
      t.where = where;
      t.text = line.substr(start, i - start);
      out.push_back(std::move(t));
    } else if (std::string(",|&+-~()").find(c) != std::string::npos || c == '{' || c == '}') {
      Token t;
      t.kind = Tok::Punct;
      t.where = where;
      t.text = std::string(1, c);
      out.push_back(std::move(t));
      ++i;
    } else {
      throw Error(where, std::string("unexpected character '") + c + "'");
    }
  }
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return std::string();
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

}  // namespace

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("cannot open '" + path + "'");
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Preprocessor::Preprocessor(std::vector<std::string> include_dirs) : include_dirs_(std::move(include_dirs)) {}

// A command-line definition becomes a one-token numeric macro and replaces any earlier one.
void Preprocessor::Define(const std::string& name, long long value) {
  Token t;
  t.kind = Tok::Number;
  t.value = value;
  t.text = std::to_string(value);
  macros_[name] = {t};
}

std::string Preprocessor::Resolve(const std::string& name, const Location& where) const {
  if (name.empty()) throw Error(where, "empty file name");
  // Absolute names are tried as given. Relative ones are tried first beside the including file,
  // then in each include folder in order.
  if (name[0] == '/') {
    if (FileExists(name)) return name;
  } else {
    std::string here = DirName(where.file ? *where.file : std::string("."));
    std::string candidate = here + "/" + name;
    if (FileExists(candidate)) return candidate;
    for (const auto& dir : include_dirs_) {
      candidate = dir + "/" + name;
      if (FileExists(candidate)) return candidate;
    }
  }
  throw Error(where, "file not found: '" + name + "'");
}

std::vector<Token> Preprocessor::Run(const std::string& path) {
  std::vector<Token> raw;
  ProcessFile(path, nullptr, raw, 0);
  Token end;
  end.kind = Tok::End;
  end.where = raw.empty() ? Location{std::make_shared<std::string>(path), 1} : raw.back().where;
  raw.push_back(end);
  return raw;
}

void Preprocessor::Expand(const Token& token, std::vector<Token>& out, std::set<std::string>& active) const {
  if (token.kind == Tok::Ident) {
    auto it = macros_.find(token.text);
    // active holds the macros being expanded, so a macro that reaches itself again stops there.
    // With A defined as B and B as A, A expands to the identifier A.
    if (it != macros_.end() && !active.count(token.text)) {
      active.insert(token.text);
      for (Token t : it->second) {
        t.where = token.where;  // report faults at the use
        Expand(t, out, active);
      }
      active.erase(token.text);
      return;
    }
  }
  out.push_back(token);
}

void Preprocessor::ProcessFile(const std::string& path, const Location* from, std::vector<Token>& out, int depth) {
  // depth is 0 for the top file, whose from is null, so only includes can reach this throw.
  if (depth > 20) throw Error(*from, "includes nested too deeply");
  std::string content;
  try {
    content = ReadFile(path);
  } catch (const Error&) {
    // A failed include is reported at its #include line rather than as a bare path.
    if (from) throw Error(*from, "cannot open '" + path + "'");
    throw;
  }
  files_read_.push_back(path);
  if (content.size() >= 3 && static_cast<unsigned char>(content[0]) == 0xEF &&
      static_cast<unsigned char>(content[1]) == 0xBB && static_cast<unsigned char>(content[2]) == 0xBF)
    content.erase(0, 3);

  auto file = std::make_shared<const std::string>(path);
  // One entry per open #ifdef or #ifndef: whether its lines are active, whether the enclosing
  // block was, and whether #else was seen.
  struct Cond {
    bool active;
    bool parent_active;
    bool seen_else;
    Location where;
  };
  std::vector<Cond> conds;
  bool in_comment = false;
  std::istringstream lines(content);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    Location where{file, number};
    // Joined continuation lines.
    while (!line.empty() && line.back() == '\\') {
      std::string next;
      if (!std::getline(lines, next)) break;
      line.pop_back();
      line += next;
      // where keeps the first line's number, so errors in a joined line are reported at its start.
      ++number;
    }
    bool active = conds.empty() || conds.back().active;
    std::string trimmed = Trim(line);
    // Directive lines are read even in inactive blocks so that nesting is tracked; a # inside a
    // block comment is not a directive.
    if (!in_comment && !trimmed.empty() && trimmed[0] == '#') {
      std::vector<Token> tokens;
      bool comment = false;
      TokenizeLine(trimmed.substr(1), where, comment, tokens);
      if (tokens.empty()) continue;
      const std::string directive = tokens[0].text;
      auto need_name = [&]() -> std::string {
        if (tokens.size() < 2 || tokens[1].kind != Tok::Ident)
          throw Error(where, "#" + directive + " needs a name");
        return tokens[1].text;
      };
      if (directive == "ifdef" || directive == "ifndef") {
        std::string name = need_name();
        bool defined = macros_.count(name) > 0;
        bool value = directive == "ifdef" ? defined : !defined;
        // A block nested inside an inactive one stays inactive whatever its test says.
        conds.push_back({active && value, active, false, where});
      } else if (directive == "else") {
        if (conds.empty() || conds.back().seen_else) throw Error(where, "#else without #ifdef or #ifndef");
        conds.back().seen_else = true;
        // #else flips the block only under an active parent; inside an inactive block it stays
        // off.
        conds.back().active = conds.back().parent_active && !conds.back().active;
      } else if (directive == "endif") {
        if (conds.empty()) throw Error(where, "#endif without #ifdef or #ifndef");
        conds.pop_back();
      } else if (!active) {
        continue;
      } else if (directive == "define") {
        std::string name = need_name();
        size_t at = trimmed.find(name, trimmed.find("define") + 6);
        // Only a ( directly after the name marks a parameterized macro. #define X (1), with a
        // space, defines X as the tokens ( 1 ).
        if (at + name.size() < trimmed.size() && trimmed[at + name.size()] == '(')
          throw Error(where, "macros with parameters are not supported: " + name);
        // The macro body is the remaining tokens of the directive line and may be empty.
        std::vector<Token> value(tokens.begin() + 2, tokens.end());
        macros_[name] = value;
      } else if (directive == "undef") {
        macros_.erase(need_name());
      } else if (directive == "include") {
        std::string rest = Trim(trimmed.substr(trimmed.find("include") + 7));
        std::string name;
        // Quoted and angle-bracket names are resolved the same way by Resolve.
        if (rest.size() >= 2 && ((rest.front() == '"' && rest.back() == '"') || (rest.front() == '<' && rest.back() == '>')))
          name = rest.substr(1, rest.size() - 2);
        else
          throw Error(where, "#include needs a file name in quotes");
        ProcessFile(Resolve(name, where), &where, out, depth + 1);
      } else if (directive == "pragma") {
        // code_page and similar hints do not change the output.
      } else {
        throw Error(where, "unsupported directive #" + directive);
      }
      continue;
    }
    if (!active) {
      // Still track comments so that a skipped region cannot hide its end.
      std::vector<Token> ignored;
      try {
        TokenizeLine(line, where, in_comment, ignored);
      } catch (const Error&) {
      }
      continue;
    }
    std::vector<Token> tokens;
    TokenizeLine(line, where, in_comment, tokens);
    std::set<std::string> active_macros;
    for (const auto& t : tokens) Expand(t, out, active_macros);
  }
  // Unclosed blocks and comments are errors at the end of each file, so they cannot run on into
  // the including file.
  if (!conds.empty()) throw Error(conds.back().where, "#ifdef or #ifndef without #endif");
  if (in_comment) throw Error(Location{file, number}, "unterminated comment");
}

}  // namespace rc
