#ifndef BRONTILE_ENGINE_MAIN_USER_AGENT_H_
#define BRONTILE_ENGINE_MAIN_USER_AGENT_H_

#include <string>
#include <string_view>

namespace engine {

// "Mozilla/5.0 (<os and processor>) AppleWebKit/537.36 (KHTML, like Gecko) <product> Safari/537.36",
// the operating system and processor as uname() reports them ("X11; Linux x86_64").
void BuildUserAgentFromProduct(std::string* out, std::string_view product);

}  // namespace engine

#endif  // BRONTILE_ENGINE_MAIN_USER_AGENT_H_
