// Preprocessing and tokens of a resource script.
#pragma once
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace rc {

struct Location {
  std::shared_ptr<const std::string> file;
  int line = 0;
  std::string Text() const { return (file ? *file : std::string("<input>")) + ":" + std::to_string(line); }
};

// A fault in the input, reported as "file:line: error: message".
class Error : public std::runtime_error {
 public:
  Error(const Location& where, const std::string& message)
      : std::runtime_error(where.Text() + ": error: " + message) {}
  explicit Error(const std::string& message) : std::runtime_error("error: " + message) {}
};

enum class Tok { Ident, Number, String, Punct, End };

struct Token {
  Tok kind = Tok::End;
  std::string text;      // identifier, punctuation, or the decoded UTF-8 string
  long long value = 0;   // number
  bool long_suffix = false;
  Location where;
};

// Reads a script with its includes, applies #define/#ifdef/#ifndef and
// expands macros. Every file read is recorded for dependency output.
class Preprocessor {
 public:
  explicit Preprocessor(std::vector<std::string> include_dirs);
  void Define(const std::string& name, long long value);
  std::vector<Token> Run(const std::string& path);
  const std::vector<std::string>& FilesRead() const { return files_read_; }
  // Resolves a file named by the script, relative to the including file's
  // folder and then to the include folders.
  std::string Resolve(const std::string& name, const Location& where) const;
  void NoteFile(const std::string& path) { files_read_.push_back(path); }

 private:
  void ProcessFile(const std::string& path, const Location* from, std::vector<Token>& out, int depth);
  void Expand(const Token& token, std::vector<Token>& out, std::set<std::string>& active) const;

  std::vector<std::string> include_dirs_;
  std::map<std::string, std::vector<Token>> macros_;
  std::vector<std::string> files_read_;
};

std::string ReadFile(const std::string& path);
std::string DirName(const std::string& path);

}  // namespace rc
