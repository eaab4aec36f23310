// Image and sampler handles: which declaration each image instruction uses, what the module does
// with every handle, and the texture or sampler type that follows.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "shader_compiler/spirv_reader/parser.h"

namespace shc {
namespace {

// Works out a texture or sampler type for each image or sampler declaration from the way the
// module uses it. InferHandleUsage walks the function bodies, classifies each image instruction,
// traces its operand back to a variable or parameter and collects the uses in handle_usage_; at
// calls it passes a parameter's uses on to the argument's declaration. HandleTypeOf then combines
// those uses with the SPIR-V type and caches the answer. The order matters: types asked for before
// the walk would be cached without the uses it finds.
enum class ImageUse { kNone, kSample, kSampleDepth, kRead, kWrite, kSamples, kSampled, kAnyTexture };

// Maps an opcode to what it demands of the texture. Depth-comparison forms are kept apart because
// they need both a depth texture and a comparison sampler. Instructions that say nothing about the
// handle give kNone and are skipped by the caller.
ImageUse UseOf(uint32_t opcode) {
  switch (opcode) {
    case spv::OpImageSampleImplicitLod:
    case spv::OpImageSampleExplicitLod:
    case spv::OpImageSampleProjImplicitLod:
    case spv::OpImageSampleProjExplicitLod:
    case spv::OpImageGather: return ImageUse::kSample;
    case spv::OpImageSampleDrefImplicitLod:
    case spv::OpImageSampleDrefExplicitLod:
    case spv::OpImageSampleProjDrefImplicitLod:
    case spv::OpImageSampleProjDrefExplicitLod:
    case spv::OpImageDrefGather: return ImageUse::kSampleDepth;
    case spv::OpImageRead: return ImageUse::kRead;
    case spv::OpImageWrite: return ImageUse::kWrite;
    case spv::OpImageQuerySamples: return ImageUse::kSamples;
    // A level of detail is asked of a sampled texture.
    case spv::OpImageQueryLod: return ImageUse::kSampled;
    // Loads and size queries work on a texture of any kind.
    case spv::OpImageFetch:
    case spv::OpImageQuerySizeLod:
    case spv::OpImageQuerySize:
    case spv::OpImageQueryLevels: return ImageUse::kAnyTexture;
    default: return ImageUse::kNone;
  }
}

}  // namespace

// Traces an id back through loads, access chains and copies to the variable or parameter it came
// from. A null result with success_ still set means that the chain ends in something else or
// loops; a missing definition is a failure. Images and samplers have separate memos, because a
// combined value leads to a different declaration for each.
const spv::Instruction* SpirvReaderParser::HandleDeclarationOf(uint32_t id, bool follow_image) {
  std::unordered_map<uint32_t, const spv::Instruction*>& memo = follow_image ? image_declarations_
                                                                             : sampler_declarations_;
  std::unordered_set<uint32_t> visited;
  const auto memoise = [&](const spv::Instruction* declaration) {
    // The answer is stored for every id on the path and not just the first, so a later trace that
    // joins the path anywhere ends at once.
    for (const uint32_t seen : visited) memo[seen] = declaration;
    return declaration;
  };
  uint32_t current = id;
  while (true) {
    if (const auto found = memo.find(current); found != memo.end()) return memoise(found->second);
    // Without this check, malformed instructions that refer to each other would keep the loop
    // running forever.
    if (!visited.insert(current).second) return memoise(nullptr);  // a cycle
    const spv::Instruction* definition = def_use_->GetDef(current);
    if (!definition) {
      const spv::Instruction* given = def_use_->GetDef(id);
      Fail() << "an image access instruction has an invalid operand: the " << (follow_image ? "image" : "sampler")
             << " is traced from %" << id << " but it reaches id %" << current << ", which has no definition"
             << (given ? ": " + spv::Disassemble(*given) : std::string());
      return nullptr;
    }
    switch (definition->opcode()) {
      case spv::OpFunctionParameter:
      case spv::OpVariable: return memoise(definition);
      case spv::OpLoad:
      case spv::OpAccessChain:
      case spv::OpInBoundsAccessChain:
      case spv::OpPtrAccessChain:
      case spv::OpInBoundsPtrAccessChain:
      case spv::OpCopyObject:
      case spv::OpImage: current = definition->GetSingleWordInOperand(0); break;
      // Here the two traces part: for OpSampledImage %img %smp, the image trace goes on with %img
      // and the sampler trace with %smp.
      case spv::OpSampledImage: current = definition->GetSingleWordInOperand(follow_image ? 0 : 1); break;
      default: return memoise(nullptr);
    }
  }
}

// Finds the OpTypeImage or OpTypeSampler behind a declaration, either directly, as for a parameter
// passed by value, or through one pointer. Arrays of handles and combined image-samplers are
// rejected with messages of their own.
const spv::Instruction* SpirvReaderParser::HandleStoreTypeOf(const spv::Instruction& declaration) {
  if (!success_) return nullptr;
  const spv::Instruction* type = def_use_->GetDef(declaration.type_id());
  if (type && (type->opcode() == spv::OpTypeImage || type->opcode() == spv::OpTypeSampler)) return type;
  if (!type || type->opcode() != spv::OpTypePointer) {
    Fail() << "a handle variable or parameter must have an image or sampler type, or a pointer to one: "
           << spv::Disassemble(declaration);
    return nullptr;
  }
  const spv::Instruction* pointee = def_use_->GetDef(type->GetSingleWordInOperand(1));
  if (!pointee) {
    Fail() << "the pointer type of a handle variable has no pointee definition: " << spv::Disassemble(declaration);
    return nullptr;
  }
  switch (pointee->opcode()) {
    case spv::OpTypeImage:
    case spv::OpTypeSampler: return pointee;
    case spv::OpTypeArray:
    case spv::OpTypeRuntimeArray:
      Fail() << "arrays of textures or samplers are not supported; a handle variable must hold one image or one "
                "sampler: "
             << spv::Disassemble(declaration);
      return nullptr;
    case spv::OpTypeSampledImage:
      Fail() << "combined image-sampler variables are not supported: " << spv::Disassemble(declaration);
      return nullptr;
    default:
      Fail() << "a handle variable must point to an image or a sampler; it points elsewhere: "
             << spv::Disassemble(declaration);
      return nullptr;
  }
}

// Fills handle_usage_ in a single walk over function_order_. A call can pass on only what is
// already recorded for the callee's parameters, so a callee has to come before its callers for its
// uses to reach their variables.
bool SpirvReaderParser::InferHandleUsage() {
  if (!success_) return false;
  // Collected for all functions before the walk, so a call can be checked against its callee's
  // parameters wherever that callee stands in the order.
  std::unordered_map<uint32_t, std::vector<const spv::Instruction*>> parameters_of;
  for (const spv::Function* function : function_order_) {
    std::vector<const spv::Instruction*>& parameters = parameters_of[function->result_id()];
    for (const auto& parameter : function->parameters()) parameters.push_back(parameter.get());
  }
  for (const spv::Function* function : function_order_) {
    for (const auto& block : function->blocks()) {
      for (const auto& instruction_pointer : block->instructions()) {
        const spv::Instruction& instruction = *instruction_pointer;
        const uint32_t opcode = instruction.opcode();
        // The range is a coarse filter on opcode numbers. It also takes in instructions such as
        // OpImage and OpImageQueryFormat, which UseOf turns into kNone.
        if (opcode >= spv::OpImageSampleImplicitLod && opcode <= spv::OpImageQuerySamples) {
          const ImageUse use = UseOf(opcode);
          if (use == ImageUse::kNone || instruction.NumInOperands() == 0) continue;
          const uint32_t operand = instruction.GetSingleWordInOperand(0);
          const spv::Instruction* image = HandleDeclarationOf(operand, true);
          if (!success_) return false;
          if (use == ImageUse::kSample || use == ImageUse::kSampleDepth) {
            // Sampling instructions take a combined value, so the same operand is traced a second
            // time for its sampler. The other instructions have no sampler to record.
            const spv::Instruction* sampler = HandleDeclarationOf(operand, false);
            if (!success_) return false;
            if (sampler) {
              if (use == ImageUse::kSample) {
                handle_usage_[sampler].AddSampler();
              } else {
                handle_usage_[sampler].AddComparisonSampler();
              }
            }
          }
          // The image cannot be tied to a declaration, so there is nothing to attach the use to.
          // That is not treated as an error.
          if (!image) continue;
          HandleUsage& usage = handle_usage_[image];
          switch (use) {
            case ImageUse::kSample:
            case ImageUse::kSampled: usage.AddSampledTexture(); break;
            case ImageUse::kSampleDepth: usage.AddDepthTexture(); break;
            case ImageUse::kRead: usage.AddStorageReadTexture(); break;
            case ImageUse::kWrite: usage.AddStorageWriteTexture(); break;
            case ImageUse::kSamples: usage.AddMultisampledTexture(); break;
            case ImageUse::kAnyTexture: usage.AddTexture(); break;
            case ImageUse::kNone: break;
          }
          continue;
        }
        if (opcode != spv::OpFunctionCall) continue;
        if (instruction.NumInOperands() == 0) {
          return Fail() << "a function call must name the function it calls: " << spv::Disassemble(instruction);
        }
        const std::vector<const spv::Instruction*>& parameters =
            parameters_of[instruction.GetSingleWordInOperand(0)];
        // Operand 0 names the callee, so argument i matches parameters[i - 1] in the loop below.
        const size_t arguments = instruction.NumInOperands() - 1;
        if (parameters.size() != arguments) {
          return Fail() << "the callee takes " << parameters.size()
                        << " parameters but the call passes it " << arguments << " arguments: "
                        << spv::Disassemble(instruction);
        }
        for (size_t i = 1; i <= arguments; ++i) {
          // Parameters without recorded uses are skipped. These include those that are not
          // handles, whose arguments must not be traced as if they were.
          const auto recorded = handle_usage_.find(parameters[i - 1]);
          if (recorded == handle_usage_.end()) continue;
          const HandleUsage parameter_usage = recorded->second;  // a copy: the map may grow below
          const uint32_t argument = instruction.GetSingleWordInOperand(i);
          const spv::Instruction* sampler = HandleDeclarationOf(argument, false);
          const spv::Instruction* image = HandleDeclarationOf(argument, true);
          if (!success_) return false;
          if (sampler) handle_usage_[sampler].Add(parameter_usage);
          // For a plain handle both traces normally end at the same declaration, and the
          // comparison keeps its uses from being added twice.
          if (image && image != sampler) handle_usage_[image].Add(parameter_usage);
        }
      }
    }
  }
  return success_;
}

// Turns the collected uses into a type, and falls back on the SPIR-V type and decorations where
// the uses leave it open. Returns null when no type can be given. The cache is keyed by the
// declaring instruction, so a variable or parameter gets the same type object on each request.
const ReaderType* SpirvReaderParser::HandleTypeOf(const spv::Instruction& declaration) {
  if (const auto found = handle_types_.find(&declaration); found != handle_types_.end()) return found->second;
  const spv::Instruction* spirv_type = HandleStoreTypeOf(declaration);
  if (!spirv_type) return nullptr;
  HandleUsage usage;
  // A declaration that no instruction touches has no entry, so it goes on with an empty usage.
  if (const auto found = handle_usage_.find(&declaration); found != handle_usage_.end()) usage = found->second;
  if (!usage.IsValid()) {
    Fail() << "the handle is used in ways that cannot all hold for one declaration: " << spv::Disassemble(declaration)
           << " " << usage.ToString();
    return nullptr;
  }
  if (!usage.IsComplete()) {
    if (spirv_type->opcode() == spv::OpTypeSampler) {
      usage.AddSampler();
    } else {
      if (spirv_type->NumInOperands() != 7) {
        Fail() << "an image type must have seven operands here: " << spv::Disassemble(*spirv_type);
        return nullptr;
      }
      const uint32_t sampled = spirv_type->GetSingleWordInOperand(5);
      const uint32_t format = spirv_type->GetSingleWordInOperand(6);
      // Sampled equal to 2 marks an image used without a sampler, and a known texel format also
      // points to storage. With no use to show the direction, exactly one of the two decorations
      // has to give it: NonWritable means read and NonReadable means write.
      if (sampled == 2 || format != spv::ImageFormatUnknown) {
        const uint32_t id = declaration.result_id();
        const bool non_writable = decorations_->HasDecoration(id, spv::DecorationNonWritable);
        const bool non_readable = decorations_->HasDecoration(id, spv::DecorationNonReadable);
        if (non_writable && non_readable) {
          Fail() << "a storage image cannot be both NonWritable and NonReadable: " << spv::Disassemble(declaration);
          usage.AddStorageReadTexture();
        } else if (!non_writable && !non_readable) {
          Fail() << "an unused storage image must be NonWritable or NonReadable: " << spv::Disassemble(declaration);
          usage.AddStorageWriteTexture();
        } else if (non_writable) {
          usage.AddStorageReadTexture();
        } else {
          usage.AddStorageWriteTexture();
        }
      } else {
        usage.AddSampledTexture();
      }
    }
    if (!usage.IsComplete()) {
      Fail() << "the handle's use does not say which type it has: " << usage.ToString();
      return nullptr;
    }
  }
  const ReaderType* result = nullptr;
  if (usage.IsSampler()) {
    result = type_manager_.Sampler(usage.IsComparisonSampler());
  } else {
    if (!usage.IsTexture()) {
      Fail() << "the handle is neither used as a sampler nor as a texture, and its type does not say which it is: "
             << spv::Disassemble(declaration);
      return nullptr;
    }
    const spv::Type* image = types_->GetType(spirv_type->result_id());
    if (!image || image->kind != spv::TypeKind::kImage) {
      Fail() << "the image type is not known to the type analysis: " << spv::Disassemble(*spirv_type);
      return nullptr;
    }
    // Arrayed 1-D and 3-D images have no counterpart among the texture types, so they are turned
    // away before the dimension is converted.
    if (image->arrayed && image->dim != spv::Dim2D && image->dim != spv::DimCube) {
      Fail() << "arrayed images are supported only for the 2-D and cube dimensions; this one is neither, "
                "so it has no texture type: "
             << namer_.NameOf(declaration.result_id()) << ": " << spv::Disassemble(declaration);
      return nullptr;
    }
    const TextureDimension dimension = enum_converter_.ToTextureDimension(image->dim, image->arrayed != 0);
    if (dimension == TextureDimension::kNone) return nullptr;
    // A storage image that is only read becomes a sampled texture, as does an image of unknown
    // format, since a storage texture type must name its format. Only images that are written and
    // have a known format reach the else branch.
    if (usage.IsSampledTexture() || (usage.IsStorageReadTexture() && !usage.IsStorageWriteTexture()) ||
        image->format == spv::ImageFormatUnknown) {
      const ReaderType* component = ConvertTypeId(spirv_type->GetSingleWordInOperand(0));
      if (!component) return nullptr;
      // The use counts as well as the declared depth flag: an image not marked as depth but
      // sampled with a depth comparison still has to be a depth texture.
      if (image->depth == 1 || usage.IsDepthTexture()) {
        result = image->multisampled ? type_manager_.DepthMultisampledTexture(dimension)
                                     : type_manager_.DepthTexture(dimension);
      } else if (image->multisampled) {
        if (dimension != TextureDimension::k2d) {
          Fail() << "multisampled images are supported only for the non-arrayed 2-D dimension; this one has another: "
                 << namer_.NameOf(declaration.result_id()) << ": " << spv::Disassemble(declaration);
        }
        result = type_manager_.MultisampledTexture(dimension, component);
      } else {
        result = type_manager_.SampledTexture(dimension, component);
      }
    } else {
      Access access = Access::kWrite;
      // Read-only images took the branch above, so a read here comes together with a write. An
      // image that is both read and written gets kReadWrite and needs the extension; one that is
      // only written keeps kWrite and does not.
      if (usage.IsStorageReadTexture()) {
        enabled_extensions_.insert(static_cast<uint8_t>(Extension::kReadableStorageTextures));
        access = Access::kReadWrite;
      }
      const TexelFormat format = enum_converter_.ToTexelFormat(image->format);
      if (format == TexelFormat::kUndefined) return nullptr;
      result = type_manager_.StorageTexture(dimension, format, access);
    }
  }
  handle_types_[&declaration] = result;
  return result;
}

}  // namespace shc
