/*
 * Checks class tests and casts that work from static ClassInfo records instead of the language's
 * own RTTI. A record links to its base and holds the class's own bits plus the bits of its whole
 * lineage. The bits can rule a class out quickly, but a match may be a coincidence, so a walk
 * along the base links has to confirm it. One small hierarchy covers the ordinary answers, and
 * three classes with hand-picked bits force the coincidences.
 */
#include "gtest/gtest.h"
#include "shader_compiler/core/castable.h"

namespace shc {
namespace {

// The chain is Lion, Cat, Animal, CastableObject, with Dog as a second child of Animal. Each class
// names itself and its direct base twice, in Castable and in the macro, and the two must agree.
class Animal : public Castable<Animal, CastableObject> {
  SHC_CLASS_INFO(Animal, CastableObject);
};
class Cat : public Castable<Cat, Animal> {
  SHC_CLASS_INFO(Cat, Animal);
};
class Lion final : public Castable<Lion, Cat> {
  SHC_CLASS_INFO(Lion, Cat);
};
class Dog : public Castable<Dog, Animal> {
  SHC_CLASS_INFO(Dog, Animal);
};

// Two classes that share one class bit, and one whose bits both lie in Holder's lineage by
// coincidence without being a base of it.
class SharedA : public Castable<SharedA, CastableObject> {
 public:
  // Written out by hand because the test needs chosen bits: 40 and 41 here. The lineage must
  // include the class's own bits as well as those of the base.
  static constexpr ClassInfo kClassInfo{&CastableObject::kClassInfo, "SharedA", (1ull << 40) | (1ull << 41),
                                        (1ull << 40) | (1ull << 41) | CastableObject::kClassInfo.lineage_bits};
};
class SharedB : public Castable<SharedB, CastableObject> {
 public:
  // Bits 41 and 42, so bit 41 is common with SharedA.
  static constexpr ClassInfo kClassInfo{&CastableObject::kClassInfo, "SharedB", (1ull << 41) | (1ull << 42),
                                        (1ull << 41) | (1ull << 42) | CastableObject::kClassInfo.lineage_bits};
};
class Holder : public Castable<Holder, CastableObject> {
 public:
  // Bit 41 in the lineage comes from no base. With it the lineage covers 40, 41 and 42, and so
  // contains both SharedA's pair and SharedB's pair.
  static constexpr ClassInfo kClassInfo{&CastableObject::kClassInfo, "Holder", (1ull << 42) | (1ull << 40),
                                        (1ull << 40) | (1ull << 42) | (1ull << 41) |
                                            CastableObject::kClassInfo.lineage_bits};
};

TEST(CastableTest, ClassBitsHaveExactlyTwoBits) {
  for (const ClassInfo* info : {&Animal::kClassInfo, &Cat::kClassInfo, &Lion::kClassInfo, &Dog::kClassInfo}) {
    EXPECT_EQ(__builtin_popcountll(info->class_bits), 2) << info->name;
    EXPECT_EQ(info->lineage_bits & info->class_bits, info->class_bits);
  }
  // A lineage is the class's own bits joined with the parent's lineage, so Lion picks up Animal's
  // bits through Cat.
  EXPECT_EQ(Lion::kClassInfo.lineage_bits, Lion::kClassInfo.class_bits | Cat::kClassInfo.lineage_bits);
}

TEST(CastableTest, NullIsAnInstanceOfNothing) {
  const CastableObject* null = nullptr;
  EXPECT_FALSE(IsInstanceOf<Animal>(null));
  EXPECT_FALSE(IsExactClass<Animal>(null));
  // The extra parentheses keep the macro from splitting its argument at the comma between the
  // template arguments.
  EXPECT_FALSE((IsInstanceOfAny<Cat, Dog>(null)));
  EXPECT_EQ(CastTo<Cat>(null), nullptr);
}

TEST(CastableTest, ExactClassAndBaseClasses) {
  Lion lion;
  Cat cat;
  // Looking through a base pointer makes the answers depend on the object's run-time class, not on
  // the static type.
  const CastableObject* o = &lion;
  EXPECT_STREQ(o->ClassName(), "Lion");
  EXPECT_TRUE(IsExactClass<Lion>(o));
  EXPECT_TRUE(IsInstanceOf<Lion>(o));
  EXPECT_TRUE(IsInstanceOf<Cat>(o));
  EXPECT_TRUE(IsInstanceOf<Animal>(o));
  EXPECT_FALSE(IsExactClass<Cat>(o));
  EXPECT_FALSE(IsInstanceOf<Dog>(o));
  // The relation runs one way: a Lion is a Cat, but a plain Cat is no Lion.
  EXPECT_FALSE(IsInstanceOf<Lion>(&cat));
  EXPECT_EQ(CastTo<Cat>(o), &lion);
  EXPECT_EQ(CastTo<Dog>(o), nullptr);
  EXPECT_TRUE((IsInstanceOfAny<Dog, Cat>(o)));
  EXPECT_TRUE((IsInstanceOfAny<Dog, Animal, Lion>(o)));
  EXPECT_FALSE((IsInstanceOfAny<Dog, Lion>(&cat)));
}

TEST(CastableTest, SharedBitsAndCoincidentalLineageAreRejectedByTheWalk) {
  SharedA a;
  Holder holder;
  EXPECT_FALSE(IsInstanceOf<SharedB>(&a));  // one shared bit is not enough
  EXPECT_TRUE(IsInstanceOf<SharedA>(&a));
  // Holder's lineage holds both bits of SharedA and of SharedB; the walk still says no.
  EXPECT_FALSE(IsInstanceOf<SharedA>(&holder));
  EXPECT_FALSE(IsInstanceOf<SharedB>(&holder));
  // Asking for several classes at once must not fall for the coincidence either, though the bits
  // of both candidates match.
  EXPECT_FALSE((IsInstanceOfAny<SharedA, SharedB>(&holder)));
  EXPECT_TRUE((IsInstanceOfAny<SharedB, SharedA>(&a)));
}

}  // namespace
}  // namespace shc
