// Whether pages' console lines are also written to the process's log: off until asked for (the
// application turns it on when logging was requested).
#ifndef BRONTILE_ENGINE_BROWSER_CONSOLE_LOGGING_H_
#define BRONTILE_ENGINE_BROWSER_CONSOLE_LOGGING_H_

namespace engine {

void SetConsoleMessagesLogged(bool logged);
bool ConsoleMessagesLogged();

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_CONSOLE_LOGGING_H_
