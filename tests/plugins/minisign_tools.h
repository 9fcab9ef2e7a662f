/*
 * Starts programs without a shell and moves whole files between disk and strings, so a test can
 * compare minisign's exit status with its own result. Key pairs are built on these same helpers.
 */
#pragma once
// Running Debian's minisign from tests: key pairs, signatures and verdicts.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace merrowin::framework::plugins::testing {

// Runs a program with its output thrown away; answers its exit status (-1 if it did not run).
inline int run_quietly(const std::vector<std::string>& args) {
  // The pointers borrow from `args`, which outlives the call; the closing null ends the list for
  // posix_spawnp.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait, which is then repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::string& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so a program started next can read
  // the data.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct KeyPair {
  std::string public_file, secret_file, key_line;
};

// A password-less key pair made by minisign itself.
inline KeyPair make_key_pair(const std::string& folder, const std::string& name) {
  KeyPair pair{folder + "/" + name + ".pub", folder + "/" + name + ".key", {}};
  run_quietly({"minisign", "-G", "-f", "-W", "-p", pair.public_file, "-s", pair.secret_file});
  std::string text = slurp(pair.public_file);
  auto first = text.find('\n');
  // Takes the second line. If no file was written, `first` is npos, first + 1 wraps to 0 and the
  // key line comes out empty, which callers can test.
  pair.key_line = text.substr(first + 1, text.find('\n', first + 1) - first - 1);
  return pair;
}

}  // namespace merrowin::framework::plugins::testing
