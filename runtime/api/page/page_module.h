// The page class of the browser process's scripts and the module that exports it with the page
// lookups:
//
//   const { WebPage, findPageById, findPageByFrame, findPageByDeveloperToolsTarget, getAllPages } =
//       process._linkedBinding('brontile_browser_page');
//   new WebPage({ type: 'window', pagePreferences: {...} })   a page object with a new page
//
// Every page object's wrapper is an instance of WebPage (an event emitter); its prototype holds
// `isDestroyed` and then the page methods in their table order. A call on a page object whose
// native side is gone raises "Object has been destroyed"; `isDestroyed` still answers.
#ifndef BRONTILE_RUNTIME_API_PAGE_PAGE_MODULE_H_
#define BRONTILE_RUNTIME_API_PAGE_PAGE_MODULE_H_

#include <v8.h>

#include <vector>

#include "runtime/api/page/page_object.h"
#include "runtime/common/object_template_builder.h"

namespace runtime {

inline constexpr char kPageModuleName[] = "brontile_browser_page";
void RegisterPageModule();
void InitPageModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module, v8::Local<v8::Context> context,
                    void* priv);

// The class name of page objects.
const char* GetPageClassName();
// The method the constructor calls on each new page object, when the framework's script gave the
// class one.
inline constexpr char kPageInitMethodName[] = "_init";
// Calls the wrapper's initialisation method (when it has one) without arguments; what it throws is
// the runtime's uncaught exception.
void CallPageInitMethod(v8::Isolate* isolate, v8::Local<v8::Object> wrapper);

// The page class's function template, built once per isolate (its instance template is then the
// template of every page wrapper of the isolate).
v8::Local<v8::FunctionTemplate> EnsurePageClassTemplate(v8::Isolate* isolate);
// The page class in the isolate's current context.
v8::Local<v8::Function> GetPageConstructor(v8::Isolate* isolate);
// `isDestroyed` and the page method table, in order, on the class's prototype.
void FillPagePrototype(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> prototype);

// Page lookups for scripts; an empty handle for none.
PageObjectHandle FindPageByIdForScript(v8::Isolate* isolate, int32_t id);
PageObjectHandle FindPageByFrameForScript(v8::Isolate* isolate, engine::FrameHost* frame);
std::vector<PageObjectHandle> ListPagesForScript(v8::Isolate* isolate);
// An array of the handles; empty when one of them is.
v8::Local<v8::Value> WrapperListToScript(v8::Isolate* isolate, const std::vector<PageObjectHandle>& list);

// A page as its page object (found or made), null for none; a page object's page back, false
// (out untouched) for anything else, a destroyed page object or one whose page went.
v8::Local<v8::Value> PageToScript(v8::Isolate* isolate, engine::PageContents* page);
bool ScriptToPage(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::PageContents** out);
// A page option's name as its one-byte value: the image animation policies "animate" (0),
// "animateOnce" (1) and "noAnimation" (2), exactly as written. False, `out` untouched, for any
// other value.
bool ScriptToPageOptionByte(v8::Isolate* isolate, v8::Local<v8::Value> value, uint8_t* out);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_PAGE_MODULE_H_
