/*
 * Finds a command's named arguments in its call and words the error for an unusable one, keeping
 * an absent key apart from a failure.
 */
#include "lib/commands/arguments.h"

namespace merrowin::commands {

Result<const Json*> ArgumentReader::lookup(const char* key) const {
  if (std::holds_alternative<BytesPayload>(call_.args)) {
    return invalid(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                    call_.command, key));
  }
  const Json& args = std::get<Json>(call_.args);
  // Arguments that are no object count as lacking the key: success with a null pointer.
  if (!args.is_object()) return static_cast<const Json*>(nullptr);
  auto it = args.find(key);
  if (it == args.end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

Error ArgumentReader::invalid(const char* key, const std::string& reason) const {
  return fail("invalid args `{}` for command `{}`: {}", key, echo(call_.command), reason);
}

}  // namespace merrowin::commands
