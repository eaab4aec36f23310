// The test child's `--named-request` mode: serves NamedRequestHost on its one invitation pipe.
// `Resolve` answers "remote" with a new associated EntryListSink (the version is the call's value),
// "code" with the code 7 and anything else with no value; `Count` answers the last value that
// arrived on the associated sinks (0 before any).
#ifndef BRONTILE_IPC_BINDINGS_TESTS_NAMED_REQUEST_HOST_H_
#define BRONTILE_IPC_BINDINGS_TESTS_NAMED_REQUEST_HOST_H_

namespace ipc::bindings::testing {

int RunNamedRequestHost();

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_NAMED_REQUEST_HOST_H_
