// Builders of the templates that script-facing classes fill with their methods and properties.
#ifndef BRONTILE_RUNTIME_COMMON_OBJECT_TEMPLATE_BUILDER_H_
#define BRONTILE_RUNTIME_COMMON_OBJECT_TEMPLATE_BUILDER_H_

#include <v8.h>

#include <string_view>

namespace runtime {

// Fills an object template (normally a prototype template). Used by value; each adding operation
// returns the builder for chaining.
//
// Built over a script-constructible class's constructor template, it fills that template's
// prototype and remembers the class, so that the methods it adds (SetTemplateMethod) accept only
// receivers of that class.
class ObjectTemplateBuilder {
 public:
  ObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl)
      : isolate_(isolate), template_(tmpl) {}
  ObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::FunctionTemplate> constructor)
      : isolate_(isolate), template_(constructor->PrototypeTemplate()), constructor_(constructor) {}

  v8::Isolate* isolate() const { return isolate_; }
  // The class whose prototype is being filled; empty for a plain object template.
  v8::Local<v8::FunctionTemplate> constructor() const { return constructor_; }

  // name -> value with no attributes (writable, enumerable, configurable).
  ObjectTemplateBuilder& SetTemplateValue(std::string_view name, v8::Local<v8::Data> value);
  // A data property whose value `getter` computes when it is read; no setter, no attributes.
  ObjectTemplateBuilder& SetTemplateNativeGetter(std::string_view name,
                                                 v8::AccessorNameGetterCallback getter,
                                                 v8::Local<v8::Value> data = v8::Local<v8::Value>());
  // Moves the template out; the builder is left empty.
  v8::Local<v8::ObjectTemplate> TakeBuiltTemplate();

 private:
  v8::Isolate* isolate_;
  v8::Local<v8::ObjectTemplate> template_;
  v8::Local<v8::FunctionTemplate> constructor_;
};

// Fills the object template of an engine-wrappable class.
class WrappableTemplateBuilder {
 public:
  WrappableTemplateBuilder(v8::Isolate* isolate, const char* type_name,
                           v8::Local<v8::ObjectTemplate> tmpl)
      : isolate_(isolate), type_name_(type_name), template_(tmpl) {}

  v8::Isolate* isolate() const { return isolate_; }
  const char* type_name() const { return type_name_; }

  WrappableTemplateBuilder& SetMethod(std::string_view name, v8::Local<v8::FunctionTemplate> method);
  // A read-only accessor when `setter` is empty.
  WrappableTemplateBuilder& SetProperty(std::string_view name, v8::Local<v8::FunctionTemplate> getter,
                                        v8::Local<v8::FunctionTemplate> setter =
                                            v8::Local<v8::FunctionTemplate>());
  v8::Local<v8::ObjectTemplate> Build();

 private:
  v8::Isolate* isolate_;
  const char* type_name_;
  v8::Local<v8::ObjectTemplate> template_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_OBJECT_TEMPLATE_BUILDER_H_
