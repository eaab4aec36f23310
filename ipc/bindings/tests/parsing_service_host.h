// The parsing service as the test child runs it (`--parser`): serves ParsingService on the
// invitation's one pipe, binds every parser it is asked for on a pipe of its own and parses with
// JsonCpp (tree_value_json.h). Text parsers answer the tree or the reader's error text; item
// parsers answer one record {kind, extra, one-line JSON} or, for a text that is no JSON, nothing
// (which the client reports as "unknown error"). Returns the process's exit code once the service
// pipe closed.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_PARSING_SERVICE_HOST_H_
#define BRONTILE_IPC_BINDINGS_TESTS_PARSING_SERVICE_HOST_H_

namespace ipc::bindings::testing {

int RunParsingService();

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_PARSING_SERVICE_HOST_H_
