#pragma once
// The application's only command handler: recognises the 37 desk commands,
// runs the synchronous ones on the calling (UI) thread and hands the others
// to the task runtime.

#include <array>
#include <string_view>

#include "desktop/mod/desktop_ops.h"
#include "desktop/mod/task_runtime.h"
#include "base/page_call.h"

namespace merrowin::commands {

struct CommandContext {
  desktop::DesktopOps* desktop = nullptr;
  AppHandlePtr app;
  desktop::tts::TtsState* tts = nullptr;
  desktop::TaskRuntime* runtime = nullptr;
};

enum class CommandThread { Ui, Blocking };

struct CommandInfo {
  std::string_view name;
  CommandThread thread;
};

// Every desk command, synchronous ones first, in the order of the command table.
extern const std::array<CommandInfo, 37> kDeskCommands;

// True when the name is a desk command and the call has been taken in charge:
// settled already (synchronous) or handed to a task that will settle it.
// False leaves the call untouched; the framework then rejects it.
bool dispatch_command(PageCall call, const CommandContext& context);

// Internal: the two families.
bool dispatch_sync_command(PageCall& call, const CommandContext& context);
bool dispatch_async_command(PageCall& call, const CommandContext& context);

}  // namespace merrowin::commands
