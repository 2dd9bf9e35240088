/*
 * Turns a command table into a bridge handler. The returned closure matches the call's name after
 * the prefix, parses its arguments, runs the row's handler and delivers that handler's answer on
 * the reply.
 */
#include "platform/commands/command_table.h"

#include <algorithm>
#include <exception>
#include <memory>

namespace vanu::platform {

void CommandAnswer::deliver(const CommandReply& reply) const {
    // A later() answer holds nothing here, because the handler's own task resolves or rejects the
    // reply.
    if (!answer_) return;
    if (*answer_)
        reply.resolve(answer_->value());
    else
        reply.reject(answer_->error());
}

CommandHandler command_table(std::string prefix, std::vector<CommandRow> rows) {
    // The rows sit in one shared const vector, so copies of the handler share them.
    auto table = std::make_shared<const std::vector<CommandRow>>(std::move(rows));
    return [prefix = std::move(prefix), table](const CommandCall& call, const CommandReply& reply) {
        std::string_view command = call.command;
        if (!command.starts_with(prefix)) return false;
        command.remove_prefix(prefix.size());
        // A linear search; if two rows share a name, the first one wins.
        auto row = std::find_if(table->begin(), table->end(), [&](const CommandRow& r) { return r.name == command; });
        if (row == table->end()) return false;
        auto args = CommandArgs::parse(call.command, call.args_json);
        if (!args) {
            reply.reject(args.error());
            return true;
        }
        // A fault in one command is that call's error, not the end of the program.
        try {
            row->handler(CommandInput{call, *args, reply}).deliver(reply);
        } catch (const std::exception& e) {
            reply.reject("Command " + call.command + " failed: " + e.what());
        } catch (...) {
            reply.reject("Command " + call.command + " failed");
        }
        return true;
    };
}

}  // namespace vanu::platform
