#ifndef SHADER_COMPILER_TRANSFORMS_TRANSFORM_H_
#define SHADER_COMPILER_TRANSFORMS_TRANSFORM_H_

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/castable.h"

namespace shc {

// A configuration or result record of a pass. Records are found by their class, one per class.
class TransformData : public Castable<TransformData, CastableObject> {
  SHC_CLASS_INFO(TransformData, CastableObject);

 public:
  ~TransformData() override = default;
};

// Owned records, at most one per class: adding a record of a class already present replaces it.
class TransformDataSet {
 public:
  TransformDataSet() = default;
  TransformDataSet(TransformDataSet&&) = default;
  TransformDataSet& operator=(TransformDataSet&&) = default;

  void Add(std::unique_ptr<TransformData> record);
  template <typename T, typename... Args>
  T* Emplace(Args&&... args) {
    auto record = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = record.get();
    Add(std::move(record));
    return raw;
  }
  // The record whose most-derived class is `class_info`, or null.
  const TransformData* Find(const ClassInfo& class_info) const;
  template <CastableClass T>
  const T* Get() const {
    return static_cast<const T*>(Find(T::kClassInfo));
  }
  // Takes the record of class T out of the set (null when absent).
  template <CastableClass T>
  std::unique_ptr<T> Take() {
    for (auto it = records_.begin(); it != records_.end(); ++it) {
      if ((*it)->class_info() == &T::kClassInfo) {
        std::unique_ptr<T> out(static_cast<T*>(it->release()));
        records_.erase(it);
        return out;
      }
    }
    return nullptr;
  }
  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }

 private:
  std::vector<std::unique_ptr<TransformData>> records_;
};

const TransformData* FindTransformInput(const TransformDataSet& inputs, const ClassInfo& class_info);
template <CastableClass T>
const T* FindTransformInput(const TransformDataSet& inputs) {
  return inputs.Get<T>();
}
void AddTransformOutput(TransformDataSet& outputs, std::unique_ptr<TransformData> record);

// What a pass hands back: its new, resolved program, or the skip marker (the pass had nothing to
// do and the pipeline goes on with its input).
class TransformResult {
 public:
  static TransformResult Skip() { return TransformResult(); }
  explicit TransformResult(ShaderProgram program) : program_(std::move(program)) {}
  TransformResult(TransformResult&&) = default;
  TransformResult& operator=(TransformResult&&) = default;

  bool skipped() const { return !program_.has_value(); }
  // The program of a result that is not the skip marker.
  const ShaderProgram& program() const { return *program_; }
  ShaderProgram TakeProgram() { return std::move(*program_); }

 private:
  TransformResult() = default;
  std::optional<ShaderProgram> program_;
};

// The entry every pass offers: (source program, inputs, outputs).
using TransformFunction = TransformResult (*)(const ShaderProgram& source, const TransformDataSet& inputs,
                                              TransformDataSet& outputs);

// A pass object. Passes keep no state between runs; their configuration comes through the inputs.
class Transform : public Castable<Transform, CastableObject> {
  SHC_CLASS_INFO(Transform, CastableObject);

 public:
  ~Transform() override = default;
  virtual TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                                TransformDataSet& outputs) const = 0;
};

// Resolves what a pass built into its result.
TransformResult ResolveTransformResult(ProgramBuilder&& builder);

// The result of a pass whose configuration record is missing: an otherwise empty program that
// carries one error of the transform system naming the pass and the record.
TransformResult MissingTransformConfiguration(std::string_view pass, std::string_view record);

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_TRANSFORM_H_
