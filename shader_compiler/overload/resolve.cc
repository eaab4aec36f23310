/*
 * Picks the entry of an overload table that fits a call and yields its parameter types, return
 * type and constant evaluator. The lookup functions find the group for a builtin, operator or
 * constructor, prepare a handler for the failure message and hand both to ResolveOverload. That
 * function scores each overload of the group with TryOverload, where 0 means a match and a larger
 * score means a worse fit. Several matches are separated by the conversion ranks of their
 * arguments, and the winner's own template bindings then build the return type. With no match the
 * handler receives the candidates sorted by score and writes the diagnostic, while an ambiguous
 * call is raised as an internal error. The printing functions walk the same table sequences as the
 * matching does, so messages follow the table without separate text for each overload.
 */
#include "shader_compiler/overload/resolve.h"

#include <algorithm>
#include <utility>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/overload/matchers.h"

namespace shc {
namespace {

// A null result stands for "no sequence". MatchSequence, PrintSequence and the number constraint
// check test the cursor for null before they read from it.
const uint8_t* TypeSequence(const OverloadTable& table, uint16_t start) {
  if (start == kNoSequence) return nullptr;
  const uint8_t* first = table.type_sequence.At(start);
  return first;
}

const uint8_t* NumberSequence(const OverloadTable& table, uint16_t start) {
  if (start == kNoSequence) return nullptr;
  return table.number_sequence.At(start);
}

// Each pattern needs a fresh state, because reading a pattern advances the cursors. The bindings
// are passed by pointer, so states built for the same candidate share what earlier patterns have
// bound.
MatcherState StateFor(const OverloadContext& context, TemplateBindings* bindings, const OverloadEntry* overload,
                      EvaluationStage stage, uint16_t type_start, uint16_t number_start) {
  return {context.types, context.symbols, bindings, context.table, overload, stage,
          TypeSequence(*context.table, type_start), NumberSequence(*context.table, number_start)};
}

// Matches (or builds, with AnyType) the type a sequence stands for.
const ShaderType* MatchSequence(MatcherState& state, const ShaderType* argument) {
  // An entry without a type sequence gives no type, which TryOverload counts as a mismatch.
  if (!state.type_cursor) return nullptr;
  return state.NextType(argument);
}

std::string PrintSequence(MatcherState& state) {
  if (!state.type_cursor) return std::string();
  return state.PrintNextType();
}

const OverloadParameterEntry* Parameter(const OverloadContext& context, const OverloadEntry& overload, size_t i) {
  return context.table->parameters.At(overload.first_parameter + i);
}

// Scores one overload against the call and leaves its bindings and matched parameter types in the
// candidate. The penalties are 3 for each missing or surplus argument, 2 for each parameter that
// does not match, and 1 for each surplus explicit template argument or unmet template constraint.
// A score of 0 guarantees that parameter and argument counts are equal and that
// candidate.parameters holds one entry for each argument; ResolveOverload indexes it on that
// basis.
uint64_t TryOverload(const OverloadContext& context, const OverloadEntry& overload, ArgumentTypes arguments,
                     EvaluationStage stage, const TemplateBindings& explicit_bindings, OverloadCandidate& candidate) {
  const size_t p = overload.parameter_count;
  const size_t a = arguments.size();
  uint64_t score = 0;
  size_t compared = p;
  if (p == a) {
    // Fewer explicit template arguments than the overload declares cost nothing, since the rest
    // can be bound by matching. One explicit argument against two template parameters gives max(0,
    // -1) = 0, while one against none gives 1 and rules the overload out.
    const int64_t explicit_count =
        static_cast<int64_t>(explicit_bindings.types.size() + explicit_bindings.numbers.size());
    const int64_t template_count = overload.template_type_count + overload.template_number_count;
    score = static_cast<uint64_t>(std::max<int64_t>(0, explicit_count - template_count));
  } else {
    // Only the parameters both sides have are compared. With 3 parameters and 1 argument the score
    // starts at 3 * 2 = 6 and one parameter is checked; if that fails too, the total is 8.
    score = 3 * static_cast<uint64_t>(p > a ? p - a : a - p);
    compared = std::min(p, a);
  }
  // Each candidate starts from its own copy of the explicit bindings, so types bound while trying
  // one overload cannot leak into the next.
  candidate.bindings = explicit_bindings;
  TemplateBindings& bindings = candidate.bindings;
  // Used by both passes below. The bindings are captured by reference, so what one parameter binds
  // is seen by the parameters after it, and the second pass sees the bindings as the constraints
  // left them.
  auto match_parameter = [&](size_t i) -> const ShaderType* {
    const OverloadParameterEntry* parameter = Parameter(context, overload, i);
    if (!parameter) return nullptr;
    MatcherState state =
        StateFor(context, &bindings, &overload, stage, parameter->type_sequence, parameter->number_sequence);
    return MatchSequence(state, context.types->UnwrapReference(arguments[i]));
  };
  ResolvedParameters& matched = candidate.parameters;
  for (size_t i = 0; i < compared; ++i) {
    const ShaderType* type = match_parameter(i);
    // The loop goes on after a mismatch so that the score tells how far off the overload is, which
    // decides its place in the candidate list. Parameter types are recorded only while the score
    // is still 0.
    if (!type) score += 2;
    if (score == 0) {
      const OverloadParameterEntry* parameter = Parameter(context, overload, i);
      matched.Push({type, parameter ? parameter->usage : context.table->unnamed_usage});
    }
  }
  // Constraints are checked only once all the parameters have matched, because a failed match may
  // leave template parameters unbound and their penalties would then say nothing new.
  if (score == 0) {
    for (size_t i = 0; i < overload.template_type_count; ++i) {
      const TemplateParameterEntry* entry = context.table->template_types.At(overload.first_template_type + i);
      if (!entry || entry->constraint == kNoSequence) continue;
      const ShaderType* bound = bindings.Type(i);
      // No argument and no explicit template argument fixed this type, so the constraint cannot be
      // met.
      if (!bound) {
        score += 1;
        continue;
      }
      MatcherState state = StateFor(context, &bindings, &overload, stage, entry->constraint, kNoSequence);
      const ShaderType* constrained = MatchSequence(state, bound);
      if (constrained) {
        // The constraint may answer with a different type than the one bound, and that type
        // replaces the binding. For example, an abstract-int checked at runtime against a union of
        // i32 and f32 becomes i32, and the return type is later built from i32.
        bindings.BindType(i, constrained);
      } else {
        score += 1;
      }
    }
  }
  if (score == 0) {
    for (size_t i = 0; i < overload.template_number_count; ++i) {
      const TemplateParameterEntry* entry = context.table->template_numbers.At(overload.first_template_number + i);
      if (!entry || entry->constraint == kNoSequence) continue;
      // The list of bound numbers may be shorter than the number of template parameters, so an
      // index past its end counts as unbound, just like an invalid entry.
      if (i >= bindings.numbers.size() || !bindings.numbers[i].IsValid()) {
        score += 1;
        continue;
      }
      MatcherState state = StateFor(context, &bindings, &overload, stage, kNoSequence, entry->constraint);
      // For numbers only the validity of the answer matters; unlike the type constraints above,
      // nothing is written back to the bindings.
      if (!state.number_cursor || !state.NextNumber(bindings.numbers[i]).IsValid()) score += 1;
    }
  }
  // A candidate that does not match keeps no parameter types, not even those recorded before its
  // first penalty.
  if (score != 0) {
    matched.Clear();
  } else if (bindings.rebinds != 0) {
    // A binding changed after some parameter had matched against it: match them all again over
    // the completed bindings. Without a change the first pass already gave these types.
    for (size_t i = 0; i < p; ++i) matched[i].type = match_parameter(i);
  }
  return score;
}

// Lists the candidates whose score is still 0, so the caller must have settled the scores first.
// Explicit template types are printed up to the first null one. The result is raised as an
// internal error and not added to the diagnostics as a user error.
void ReportAmbiguity(const OverloadContext& context, std::string_view name, ArgumentTypes arguments,
                     const TemplateBindings& explicit_bindings, const OverloadCandidates& candidates) {
  StringStream message;
  message << "ambiguous overload while attempting to match " << name;
  if (!explicit_bindings.types.empty() && explicit_bindings.types[0]) {
    message << '<';
    for (size_t i = 0; i < explicit_bindings.types.size() && explicit_bindings.types[i]; ++i) {
      if (i > 0) message << ", ";
      message << explicit_bindings.types[i]->TypeDisplayName();
    }
    message << '>';
  }
  message << '(';
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) message << ", ";
    message << arguments[i]->TypeDisplayName();
  }
  message << "):\n";
  for (const OverloadCandidate& candidate : candidates) {
    if (candidate.score != 0) continue;
    message << "  ";
    PrintOverloadSignature(message, context, *candidate.overload, name);
    message << '\n';
  }
  SHC_ICE() << message.str();
}

}  // namespace

OverloadResult ResolveOverload(const OverloadContext& context, const OverloadGroup& group, std::string_view name,
                               ArgumentTypes arguments, EvaluationStage stage, TemplateBindings& explicit_bindings,
                               const NoMatchHandler& on_no_match) {
  // The explicit bindings are taken over and the caller's object is left empty, whatever the
  // outcome. Each candidate is then tried against the same unchanged copy.
  const TemplateBindings given = std::move(explicit_bindings);
  explicit_bindings.Clear();
  OverloadCandidates candidates;
  candidates.Reserve(group.count);
  size_t matched = 0;
  InlineVector<size_t, 8> matched_indices;
  for (uint32_t i = 0; i < group.count; ++i) {
    const OverloadEntry* overload = context.table->overloads.At(group.first + i);
    if (!overload) continue;
    OverloadCandidate& candidate = candidates.Emplace();
    candidate.overload = overload;
    candidate.score = TryOverload(context, *overload, arguments, stage, given, candidate);
    if (candidate.score == 0) {
      ++matched;
      // The position is kept because the tie-break below overwrites scores, after which a score of
      // 0 no longer identifies every overload that matched. Candidates are reordered only when
      // nothing matched, so these indices stay valid.
      matched_indices.Push(candidates.size() - 1);
    }
  }

  OverloadCandidate* chosen = nullptr;
  if (matched == 0) {
    // Closest first, table order among equal scores (an insertion sort: stable, in place).
    for (size_t i = 1; i < candidates.size(); ++i) {
      for (size_t j = i; j > 0 && candidates[j - 1].score > candidates[j].score; --j) {
        std::swap(candidates[j - 1], candidates[j]);
      }
    }
    // The handler is the only place where a failed match is reported; the caller just receives an
    // empty result.
    on_no_match(candidates);
    return std::nullopt;
  }
  if (matched == 1) {
    for (OverloadCandidate& candidate : candidates) {
      if (candidate.score == 0) chosen = &candidate;
    }
  } else {
    // Tie-break by conversion rank: a candidate must improve on the best rank seen for some
    // argument; one that is also worse on another leaves the call ambiguous.
    InlineVector<uint32_t, 8> best_ranks;
    // Holds the lowest rank seen so far for each argument, where lower is better. The values may
    // come from different candidates, so a later candidate competes with the best of all earlier
    // ones and not with one particular overload.
    best_ranks.Resize(arguments.size());
    for (uint32_t& rank : best_ranks) rank = kNoConversion;
    size_t best_count = 0;
    for (OverloadCandidate& candidate : candidates) {
      if (candidate.score != 0) continue;
      if (arguments.empty()) {
        candidate.score = 1;
        continue;
      }
      bool improved = false;
      bool worse = false;
      for (size_t i = 0; i < arguments.size(); ++i) {
        // Suppose the first match has ranks (1, 0) and becomes the choice. A second with (0, 0)
        // improves one argument and worsens none, so it replaces the first and best_count stays 1.
        // A second with (0, 1) improves one but worsens the other, so best_count becomes 2 and the
        // call is ambiguous.
        const uint32_t rank = ConversionRank(arguments[i], candidate.parameters[i].type);
        if (rank < best_ranks[i]) {
          best_ranks[i] = rank;
          improved = true;
        } else if (rank > best_ranks[i]) {
          worse = true;
        }
      }
      // A candidate that only equals or trails the best ranks is dropped by giving it a nonzero
      // score, which also keeps it out of the ambiguity report.
      if (!improved) {
        candidate.score = 1;
      } else if (!worse) {
        if (chosen) {
          // The former choice is beaten, so it gets a nonzero score. The new one takes its place
          // in best_count, which therefore does not grow.
          chosen->score = 1;
        } else {
          ++best_count;
        }
        chosen = &candidate;
      } else {
        ++best_count;
      }
    }
    // Several matches without arguments are all dropped and leave no best: that is as ambiguous as
    // two matches the ranks cannot separate, so they are listed as such.
    if (!chosen) {
      // ReportAmbiguity prints only candidates with score 0, so those dropped by the loop are
      // restored first.
      for (size_t i : matched_indices) candidates[i].score = 0;
    }
    if (best_count > 1 || !chosen) {
      ReportAmbiguity(context, name, arguments, given, candidates);
      return std::nullopt;
    }
  }

  ResolvedOverload result;
  result.overload = chosen->overload;
  // The parameters are moved out, but the bindings stay in the candidate because the return type
  // is still to be built from them.
  result.parameters = std::move(chosen->parameters);
  if (chosen->overload->return_type_sequence != kNoSequence) {
    // There is no argument to check a return type against, so the wildcard makes the matchers
    // build the type from the bindings alone. This has to come after TryOverload has applied the
    // constraints, or the type would be built from unconstrained bindings.
    AnyType any;
    MatcherState state = StateFor(context, &chosen->bindings, chosen->overload, stage,
                                  chosen->overload->return_type_sequence, chosen->overload->return_number_sequence);
    result.return_type = MatchSequence(state, &any);
    if (!result.return_type) {
      SHC_ICE() << "return type matcher gave no type";
      return std::nullopt;
    }
  } else {
    // An overload without a return sequence returns void, which is not an error.
    result.return_type = context.types->Void();
  }
  if (chosen->overload->const_eval != kNoConstEval) {
    const ConstEvalFn* fn = context.table->const_eval.At(chosen->overload->const_eval);
    result.const_eval = fn ? *fn : nullptr;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Diagnostics

void PrintOverloadSignature(StringStream& out, const OverloadContext& context, const OverloadEntry& overload,
                            std::string_view name) {
  // Prints one overload as name, parameters, return type and constraints. Entries without a return
  // sequence get no arrow, and template parameters without a constraint are left out of the
  // "where" list.
  const OverloadTable& table = *context.table;
  out << name;
  const bool conversion = overload.Is(kOverloadIsConversion);
  const bool bare_constructor = overload.Is(kOverloadIsConstructor) && overload.parameter_count == 0;
  // Only the first template type is shown in brackets, and only for conversions and for
  // constructors without parameters. In the latter the parameter list has nothing that could
  // mention the type.
  if (overload.template_type_count > 0 && (conversion || bare_constructor)) {
    const TemplateParameterEntry* first = table.template_types.At(overload.first_template_type);
    out << '<' << (first ? first->name : "") << '>';
  }
  // The patterns are printed over empty bindings, so the text shows the overload as declared and
  // not the types bound during a failed or ambiguous call.
  TemplateBindings empty;
  out << '(';
  for (size_t i = 0; i < overload.parameter_count; ++i) {
    const OverloadParameterEntry* parameter = Parameter(context, overload, i);
    if (!parameter) continue;
    if (i > 0) out << ", ";
    if (parameter->usage != table.unnamed_usage) out << table.usage_name(parameter->usage) << ": ";
    MatcherState state = StateFor(context, &empty, &overload, EvaluationStage::kConstant, parameter->type_sequence,
                                  parameter->number_sequence);
    out << PrintSequence(state);
  }
  out << ')';
  if (overload.return_type_sequence != kNoSequence) {
    MatcherState state = StateFor(context, &empty, &overload, EvaluationStage::kConstant,
                                  overload.return_type_sequence, overload.return_number_sequence);
    out << " -> " << PrintSequence(state);
  }
  bool first_constraint = true;
  // Shared by both loops below, so type and number constraints form one list. The first constraint
  // is introduced by "  where: " and each later one by a comma, even when the first is a number
  // constraint.
  auto separator = [&] {
    out << (first_constraint ? "  where: " : ", ");
    first_constraint = false;
  };
  for (size_t i = 0; i < overload.template_type_count; ++i) {
    const TemplateParameterEntry* entry = table.template_types.At(overload.first_template_type + i);
    if (!entry || entry->constraint == kNoSequence) continue;
    separator();
    MatcherState state = StateFor(context, &empty, &overload, EvaluationStage::kConstant, entry->constraint, kNoSequence);
    out << entry->name << " is " << PrintSequence(state);
  }
  for (size_t i = 0; i < overload.template_number_count; ++i) {
    const TemplateParameterEntry* entry = table.template_numbers.At(overload.first_template_number + i);
    if (!entry || entry->constraint == kNoSequence) continue;
    separator();
    MatcherState state = StateFor(context, &empty, &overload, EvaluationStage::kConstant, kNoSequence, entry->constraint);
    out << entry->name << " is " << state.PrintNextNumber();
  }
}

// References are unwrapped as in TryOverload, so the message names the types that were actually
// compared with the parameters. A null template_type leaves out the angle brackets.
std::string PrintCallSignature(const OverloadContext& context, std::string_view name, ArgumentTypes arguments,
                               const ShaderType* template_type) {
  StringStream out;
  out << name;
  if (template_type) out << '<' << template_type->TypeDisplayName() << '>';
  out << '(';
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) out << ", ";
    out << context.types->UnwrapReference(arguments[i])->TypeDisplayName();
  }
  out << ')';
  return out.str();
}

// Prints the candidates in the order given and ignores their scores, unlike ReportAmbiguity. For a
// failed lookup that order is closest first, as sorted by ResolveOverload.
void PrintCandidateList(StringStream& out, const OverloadContext& context, const OverloadCandidates& candidates,
                        std::string_view name) {
  for (const OverloadCandidate& candidate : candidates) {
    out << "  ";
    PrintOverloadSignature(out, context, *candidate.overload, name);
    out << '\n';
  }
}

namespace {

// The text must start with a space and be in the singular: a count of 1 with " candidate function"
// gives "1 candidate function:", and 3 gives "3 candidate functions:".
void WriteCount(StringStream& out, size_t count, std::string_view what) {
  out << '\n' << count << what << (count >= 2 ? "s:" : ":") << '\n';
}

// What a failed lookup reports about: the handlers capture only a pointer to it, so they are built
// without allocating.
struct CallReport {
  // The pointers and views here are borrowed from the lookup that fills them in. That is
  // sufficient because ResolveOverload calls the handler before it returns and does not store it.
  const OverloadContext* context;
  const Source* source;
  std::string_view name;
  ArgumentTypes arguments;
  const ShaderType* template_type;
};

// The lead text must end with a space, as the call signature follows directly. An empty candidate
// list leaves just the headline. The template type is not printed here; the constructor lookup,
// which can have one, builds its own message.
void ReportNoMatch(const CallReport& call, std::string_view lead, std::string_view count_text,
                   const OverloadCandidates& candidates) {
  StringStream out;
  out << lead << PrintCallSignature(*call.context, call.name, call.arguments, nullptr) << '\n';
  if (!candidates.empty()) {
    WriteCount(out, candidates.size(), count_text);
    PrintCandidateList(out, *call.context, candidates, call.name);
  }
  call.context->diagnostics->AddError(DiagnosticSystem::kOverloadResolution, out.str(), *call.source);
}

// Indexed by the numeric value of BinaryOp, so the rows must stay in the order of that enum, and
// the size must agree with the bound of 18 tested by the functions that use the index. The second
// column is the compound form; logical and comparison operators have none and repeat their plain
// name. The trailing space separates the name from the parenthesis printed after it.
constexpr std::string_view kBinaryNames[18][2] = {
    {"operator & ", "operator &= "},  {"operator | ", "operator |= "},   {"operator ^ ", "operator ^= "},
    {"operator && ", "operator && "}, {"operator || ", "operator || "}, {"operator == ", "operator == "},
    {"operator != ", "operator != "}, {"operator < ", "operator < "},    {"operator > ", "operator > "},
    {"operator <= ", "operator <= "}, {"operator >= ", "operator >= "}, {"operator << ", "operator <<= "},
    {"operator >> ", "operator >>= "}, {"operator + ", "operator += "},  {"operator - ", "operator -= "},
    {"operator * ", "operator *= "},  {"operator / ", "operator /= "},   {"operator % ", "operator %= "},
};

// The result is the position of the operator's group in the table's unary array, so these numbers
// must agree with the order of that array. The -1 must be caught before indexing.
int UnaryGroupIndex(UnaryOp op) {
  switch (op) {
    case UnaryOp::kNot:
      return 0;
    case UnaryOp::kComplement:
      return 1;
    case UnaryOp::kNegation:
      return 2;
    default:
      return -1;
  }
}

}  // namespace

std::string_view BinaryOperatorDisplayName(BinaryOp op, bool compound) {
  const uint32_t i = static_cast<uint32_t>(op);
  return i < 18 ? kBinaryNames[i][compound ? 1 : 0] : std::string_view("operator ? ");
}

std::string_view UnaryOperatorDisplayName(UnaryOp op) {
  switch (op) {
    case UnaryOp::kNot:
      return "operator ! ";
    case UnaryOp::kComplement:
      return "operator ~ ";
    case UnaryOp::kNegation:
      return "operator - ";
    default:
      return "operator ? ";
  }
}

// The group is selected by the builtin number alone; the name serves only for messages. A number
// without a group gives an empty result and no diagnostic.
OverloadResult LookupBuiltinCall(const OverloadContext& context, std::string_view name, uint32_t builtin,
                                 ArgumentTypes arguments, EvaluationStage stage, const Source& source) {
  const OverloadGroup* group = context.table->builtin_groups.At(builtin);
  if (!group) return std::nullopt;
  const CallReport call{&context, &source, name, arguments, nullptr};
  const NoMatchHandler handler = [&call](const OverloadCandidates& candidates) {
    ReportNoMatch(call, "no matching call to ", " candidate function", candidates);
  };
  // ResolveOverload empties the bindings it is given, so it needs an object it can modify even
  // when there are no explicit template arguments.
  TemplateBindings none;
  return ResolveOverload(context, *group, name, arguments, stage, none, handler);
}

OverloadResult LookupUnaryOperator(const OverloadContext& context, UnaryOp op, const ShaderType* operand,
                                   EvaluationStage stage, const Source& source) {
  const int index = UnaryGroupIndex(op);
  if (index < 0) {
    SHC_ICE() << "unhandled unary " << "operator in lookup: " << UnaryOpText(op);
    return std::nullopt;
  }
  const std::string_view name = UnaryOperatorDisplayName(op);
  const InlineVector<const ShaderType*, 1> arguments{operand};
  // The span only points into the local array above, which therefore has to live until
  // ResolveOverload returns.
  const ArgumentTypes argument_span = arguments.Span();
  const CallReport call{&context, &source, name, argument_span, nullptr};
  const NoMatchHandler handler = [&call](const OverloadCandidates& candidates) {
    ReportNoMatch(call, "no matching overload for ", " candidate operator", candidates);
  };
  TemplateBindings none;
  return ResolveOverload(context, *context.table->unary[index], name, argument_span, stage, none, handler);
}

OverloadResult LookupBinaryOperator(const OverloadContext& context, BinaryOp op, const ShaderType* left,
                                    const ShaderType* right, EvaluationStage stage, const Source& source,
                                    bool compound) {
  const uint32_t index = static_cast<uint32_t>(op);
  // This test must come before the table is indexed below, since the operator's value is used
  // directly as the index.
  if (index >= 18) {
    SHC_ICE() << "binary operator " << index << " has no overloads";
    return std::nullopt;
  }
  // The compound flag changes only the name shown in messages. A compound assignment such as +=
  // searches the same overload group as the plain +.
  const std::string_view name = BinaryOperatorDisplayName(op, compound);
  const ShaderType* arguments[] = {left, right};
  const ArgumentTypes argument_span(arguments);
  const CallReport call{&context, &source, name, argument_span, nullptr};
  const NoMatchHandler handler = [&call](const OverloadCandidates& candidates) {
    ReportNoMatch(call, "no matching overload for ", " candidate operator", candidates);
  };
  TemplateBindings none;
  return ResolveOverload(context, *context.table->binary[index], name, argument_span, stage, none, handler);
}

OverloadResult LookupValueConstructor(const OverloadContext& context, std::string_view name, uint32_t kind,
                                      const ShaderType* template_type, ArgumentTypes arguments,
                                      EvaluationStage stage, const Source& source) {
  const OverloadGroup* group = context.table->constructor_groups.At(kind);
  if (!group) return std::nullopt;
  const CallReport call{&context, &source, name, arguments, template_type};
  const NoMatchHandler handler = [&call](const OverloadCandidates& candidates) {
    // These names hide the parameters of the enclosing function on purpose of scope: using the
    // outer ones would make the lambda capture more than the single pointer-sized reference to the
    // report.
    const OverloadContext& context = *call.context;
    const std::string_view name = call.name;
    StringStream out;
    out << "no matching constructor for " << PrintCallSignature(context, name, call.arguments, call.template_type)
        << '\n';
    OverloadCandidates constructors;
    OverloadCandidates conversions;
    // Constructors and conversions share one group but are listed under separate headings.
    // Candidates are copied in their sorted order, so each list still runs from closest to
    // furthest.
    for (const OverloadCandidate& candidate : candidates) {
      (candidate.overload->Is(kOverloadIsConstructor) ? constructors : conversions).Push(candidate);
    }
    if (!constructors.empty()) {
      WriteCount(out, constructors.size(), " candidate constructor");
      PrintCandidateList(out, context, constructors, name);
    }
    if (!conversions.empty()) {
      WriteCount(out, conversions.size(), " candidate conversion");
      PrintCandidateList(out, context, conversions, name);
    }
    context.diagnostics->AddError(DiagnosticSystem::kOverloadResolution, out.str(), *call.source);
  };
  TemplateBindings explicit_bindings;
  // A given template type becomes the binding of the first template parameter before any argument
  // is matched. An overload that declares no template parameters then scores at least 1 and cannot
  // be chosen. With a null template type the bindings start empty and matching has to supply them.
  if (template_type) explicit_bindings.types.Push(template_type);
  return ResolveOverload(context, *group, name, arguments, stage, explicit_bindings, handler);
}

}  // namespace shc
