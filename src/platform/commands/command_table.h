// Page commands written as a table: one row {name, handler} per command, each handler returning its
// answer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/commands/command_args.h"
#include "platform/web/command_bridge.h"
#include "util/result.h"

namespace vanu::platform {

// What a handler gives back: the JSON text of its value or the error text; or nothing yet, from a
// handler whose task answers on the reply when it ends.
class CommandAnswer {
public:
    CommandAnswer(Result<std::string> json_or_error) : answer_(std::move(json_or_error)) {}
    CommandAnswer(Error error) : answer_(Result<std::string>(std::move(error))) {}

    static CommandAnswer value(std::string json_text) { return Result<std::string>(std::move(json_text)); }
    static CommandAnswer null() { return value("null"); }
    static CommandAnswer boolean(bool yes) { return value(yes ? "true" : "false"); }
    // Null on success, else the error text.
    static CommandAnswer done(const Result<void>& result) {
        return result ? null() : CommandAnswer(fail(result.error()));
    }
    static CommandAnswer later() { return CommandAnswer(); }

    void deliver(const CommandReply& reply) const;

private:
    CommandAnswer() = default;
    std::optional<Result<std::string>> answer_;
};

// One call as a handler sees it: the call, its arguments read once, and the reply for answers that
// come later.
struct CommandInput {
    const CommandCall& call;
    const CommandArgs& args;
    const CommandReply& reply;
};

struct CommandRow {
    std::string_view name;  // after the plug-in's "plugin:<name>|" prefix, if any
    std::function<CommandAnswer(const CommandInput&)> handler;
};

// The bridge handler of a table: a call whose command is `prefix` followed by a row's name gets its
// arguments read and that row's answer; any other is left to the next handler.
CommandHandler command_table(std::string prefix, std::vector<CommandRow> rows);

}  // namespace vanu::platform
