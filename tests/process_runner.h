// SPDX-License-Identifier: Apache-2.0
// Test helper: runs a program without a shell and captures its status, output and errors.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace tav::test {

struct ProcessOptions {
  // Variables set or replaced in the child's environment (for example PATH); the rest is
  // inherited.
  std::map<std::string, std::string> environment;
  // Argument 0 as the child sees it; the program path when unset.
  std::optional<std::string> argv0;
  // Seconds before the child is killed; 0 waits as long as it takes.
  double timeoutSeconds = 0;
  // The child's working folder; empty keeps the caller's.
  std::string workingDirectory;
};

struct ProcessResult {
  bool started = false;  // false when the program could not be spawned at all
  int exitStatus = -1;   // -1 when the child did not exit normally
  int signal = 0;        // the signal that ended the child, else 0
  bool timedOut = false;
  std::string standardOutput;
  std::string standardError;
};

// Runs `program` (a path, not looked up on PATH) with `arguments` after argument 0. Standard
// input is /dev/null; standard output and standard error are captured separately.
inline ProcessResult runProcess(const std::string& program,
                                const std::vector<std::string>& arguments,
                                const ProcessOptions& options = {}) {
  ProcessResult result;

  std::vector<std::string> argumentStrings;
  argumentStrings.push_back(options.argv0.value_or(program));
  argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argumentStrings) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::vector<std::string> environmentStrings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    if (options.environment.count(name) == 0) environmentStrings.push_back(variable);
  }
  for (const auto& [name, value] : options.environment) {
    environmentStrings.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (std::string& variable : environmentStrings) envp.push_back(variable.data());
  envp.push_back(nullptr);

  int outputPipe[2];
  int errorPipe[2];
  if (pipe2(outputPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    close(outputPipe[0]);
    close(outputPipe[1]);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outputPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errorPipe[1], 2);
  if (!options.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  pid_t child = 0;
  const int spawnError =
      posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(outputPipe[1]);
  close(errorPipe[1]);
  if (spawnError != 0) {
    close(outputPipe[0]);
    close(errorPipe[0]);
    result.standardError = std::strerror(spawnError);
    return result;
  }
  result.started = true;

  // Both pipes are drained together so that a child filling one of them never blocks.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(options.timeoutSeconds));
  pollfd streams[2] = {{outputPipe[0], POLLIN, 0}, {errorPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.standardOutput, &result.standardError};
  int openStreams = 2;
  while (openStreams > 0) {
    int waitMs = -1;
    if (options.timeoutSeconds > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill(child, SIGKILL);
        result.timedOut = true;
        break;
      }
      waitMs = static_cast<int>(left.count()) + 1;
    }
    const int ready = poll(streams, 2, waitMs);
    if (ready < 0 && errno != EINTR) break;
    for (int s = 0; s < 2 && ready > 0; ++s) {
      if (streams[s].fd < 0 || streams[s].revents == 0) continue;
      char buffer[4096];
      const ssize_t count = read(streams[s].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[s]->append(buffer, static_cast<size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        close(streams[s].fd);
        streams[s].fd = -1;  // poll ignores negative descriptors
        --openStreams;
      }
    }
  }
  for (const pollfd& stream : streams) {
    if (stream.fd >= 0) close(stream.fd);
  }

  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace tav::test
