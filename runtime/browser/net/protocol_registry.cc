/*
 * Keeps separate scheme tables for served and intercepted schemes, and turns the served one into
 * loader factories. RegisterProtocolLoaderFactories copies handlers out of the table, so a factory
 * already made keeps its handler after the entry is removed. The interceptors take no part in that
 * step.
 */
#include "runtime/browser/net/protocol_registry.h"

#include "runtime/browser/net/archive_loader.h"
#include "runtime/browser/net/protocol_loader_factory.h"
#include "runtime/browser/session_context.h"

namespace runtime {

bool ProtocolRegistry::RegisterProtocolHandlerEntry(int32_t kind, std::string scheme, ProtocolHandler handler) {
  // A taken scheme refuses the new entry: a second "app" gives false, and the handler passed with
  // it is dropped.
  return handlers_.emplace(std::move(scheme), ProtocolHandlerEntry{kind, std::move(handler)}).second;
}

bool ProtocolRegistry::UnregisterProtocolHandlerEntry(std::string_view scheme) {
  auto found = handlers_.find(scheme);
  if (found == handlers_.end()) return false;
  handlers_.erase(found);
  return true;
}

bool ProtocolRegistry::IsProtocolRegistered(std::string_view scheme) const { return handlers_.contains(scheme); }

bool ProtocolRegistry::InterceptProtocolHandlerEntry(int32_t kind, std::string scheme, ProtocolHandler handler) {
  return interceptors_.emplace(std::move(scheme), ProtocolHandlerEntry{kind, std::move(handler)}).second;
}

bool ProtocolRegistry::UninterceptProtocolHandlerEntry(std::string_view scheme) {
  auto found = interceptors_.find(scheme);
  if (found == interceptors_.end()) return false;
  interceptors_.erase(found);
  return true;
}

bool ProtocolRegistry::IsProtocolIntercepted(std::string_view scheme) const { return interceptors_.contains(scheme); }

void ProtocolRegistry::ReleaseAllEntries() {
  interceptors_.clear();
  handlers_.clear();
}

ProtocolRegistry* GetContextProtocolRegistry(SessionContext* context) { return context->protocol_registry(); }

void RegisterProtocolLoaderFactories(const ProtocolRegistry& registry, engine::LoaderFactoryMap* factories,
                                     bool add_file_factory) {
  // The file slot is settled before the loop, so an application handler for "file" gets a factory
  // only when the slot is absent and add_file_factory is false.
  if (auto file = factories->find(kLocalFileScheme); file != factories->end())
    file->second = CreateArchiveLoaderFactory();
  else if (add_file_factory)
    factories->emplace(kLocalFileScheme, CreateArchiveLoaderFactory());
  for (const auto& [scheme, entry] : registry.handlers()) {
    // Tested first so that no factory is built just to be discarded.
    if (factories->contains(scheme)) continue;
    engine::InsertLoaderFactoryIfAbsent(factories, scheme, CreateProtocolLoaderFactory(entry.kind, entry.handler));
  }
}

}  // namespace runtime
