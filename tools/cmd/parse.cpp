/*
 * Splits one command line in a single left-to-right pass into arguments, redirections and the text
 * left over. A quote flag flips at each double quote. While it is off, blanks end the current
 * argument, and '<' or '>' starts a redirection whose target runs to the next unquoted blank or
 * redirection sign. An unclosed quote is not an error: it runs to the end of the line.
 * SplitPathList reads ';'-lists with the same quote rule.
 */
#include "tools/cmd/parse.h"

#include "platform/text/translation.h"

namespace cmd {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool ParseCommandLine(std::string_view line, CommandLine& out, std::string& error) {
  out = CommandLine{};
  std::string current;
  // Quotes are counted too, so only an unquoted lone 1 or 2 right before '>' is taken as a handle.
  size_t current_raw = 0;  // characters of the line the current argument spans
  bool in_token = false;
  bool quoted = false;
  auto finish = [&] {
    if (in_token) out.args.push_back(current);
    current.clear();
    current_raw = 0;
    in_token = false;
  };

  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      in_token = true;
      ++current_raw;
      out.text += c;
      ++i;
      continue;
    }
    if (!quoted && IsBlank(c)) {
      finish();
      out.text += c;
      ++i;
      continue;
    }
    if (!quoted && (c == '>' || c == '<')) {
      Redirection r;
      r.fd = c == '<' ? 0 : 1;
      // For "dir 2>err", current is "2" with current_raw 1, so fd becomes 2 and the '2' already
      // copied to text is popped; "a2>x" instead keeps a2 as an argument and redirects fd 1.
      if (c == '>' && in_token && current_raw == 1 && (current == "1" || current == "2")) {
        r.fd = current[0] - '0';  // "2>": a handle number, not an argument
        current.clear();
        current_raw = 0;
        in_token = false;
        out.text.pop_back();
      } else {
        finish();
      }
      ++i;
      if (c == '>' && i < line.size() && line[i] == '>') {
        r.append = true;
        ++i;
      }
      if (c == '>' && i + 1 < line.size() && line[i] == '&' && line[i + 1] >= '0' && line[i + 1] <= '2') {
        r.duplicate = line[i + 1] - '0';
        i += 2;
        out.redirections.push_back(r);
        continue;
      }
      while (i < line.size() && IsBlank(line[i])) ++i;
      bool target_quoted = false;
      bool have_target = false;
      while (i < line.size()) {
        char t = line[i];
        if (t == '"') {
          target_quoted = !target_quoted;
          have_target = true;
        } else if (!target_quoted && (IsBlank(t) || t == '>' || t == '<')) {
          break;
        } else {
          r.target += t;
          have_target = true;
        }
        ++i;
      }
      // A bare '>' at the end of the line is refused here, and so is a target made only of quotes,
      // such as > "".
      if (!have_target || r.target.empty()) {
        error = _("The syntax of the command is incorrect.");
        return false;
      }
      out.redirections.push_back(r);
      continue;
    }
    current += c;
    in_token = true;
    ++current_raw;
    out.text += c;
    ++i;
  }
  finish();
  return true;
}

// Example: a;"b;c";;d gives a, b;c and d.
std::vector<std::string> SplitPathList(std::string_view value) {
  std::vector<std::string> entries;
  std::string current;
  bool quoted = false;
  for (char c : value) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      if (!current.empty()) entries.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) entries.push_back(current);
  return entries;
}

}  // namespace cmd
