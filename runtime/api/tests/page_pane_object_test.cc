// What page and image panes decide by themselves: the auto-resize flags of an options object, the
// caption hit test over a page's drag areas, and an image pane's image.
#include "runtime/api/page_pane_object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/api/image_pane_object.h"
#include "runtime/api/script_view_object.h"
#include "runtime/api/page_view_object.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

// Checks the panes' native side directly, in a V8 context within the test process and without an
// application. Two tests call plain functions with prepared options or drag areas. The others fill
// an exports object through a module's Init function, publish it as the global "module", construct
// an object from script and then fetch the C++ object behind it. From there they compare what
// script calls did with the state of the native view, including who deletes that view.
class PanesTest : public test::ScriptTest {};

TEST_F(PanesTest, AutoResizeFlagsCountOnlyOptionsThatAreTrue) {
  // The literals are wrapped in parentheses so that script reads them as object expressions and
  // not as blocks. The flags add up: horizontal is 4, width with vertical is 9, which leaves 2 of
  // the full 15 for height. The unknown key in the last case adds nothing.
  const struct {
    const char* options;
    int flags;
  } cases[] = {
      {"({horizontal: true})", 4},
      {"({width: true, height: true, horizontal: true, vertical: true})", 15},
      {"({width: false, height: false, horizontal: false, vertical: false})", 0},
      {"({})", 0},
      {"({width: true, vertical: true, sideways: true})", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    ScriptDictionary options = ScriptDictionary::CreateEmpty(isolate());
    // Fatal, because after a failed conversion the flags would be computed from a dictionary that
    // does not hold the case's options.
    ASSERT_TRUE(ConvertValueToDictionary(isolate(), Run(c.options), &options));
    EXPECT_EQ(AutoResizeFlagsFromOptions(options), c.flags);
  }
}

TEST(PaneCaptionHitTest, ThePagesDragAreasUnlessTheyAreExcluded) {
  // One drag area from 0,0, 100 wide and 20 high: the point 10,10 lies in it and 10,30 lies below
  // it.
  const std::vector<DragRegionRecord> regions = {{true, 0, 0, 100, 20}};
  const std::vector<DragRegionRecord> none;
  // A null list and an empty one must give the same answer, so a caller may pass null when it has
  // no areas.
  EXPECT_EQ(PaneCaptionHitTest(nullptr, false, {10, 10}), kHitTestNowhere);
  EXPECT_EQ(PaneCaptionHitTest(&none, false, {10, 10}), kHitTestNowhere);
  EXPECT_EQ(PaneCaptionHitTest(&regions, false, {10, 10}), kHitTestCaption);
  EXPECT_EQ(PaneCaptionHitTest(&regions, false, {10, 30}), kHitTestNowhere);
  // The same point that hit the caption above, now with the areas excluded: the flag wins over a
  // matching area.
  EXPECT_EQ(PaneCaptionHitTest(&regions, true, {10, 10}), kHitTestNowhere);
}

TEST_F(PanesTest, AnImagePaneShowsItsImageAndNullClearsIt) {
  v8::Local<v8::Object> exports = v8::Object::New(isolate());
  InitImagePaneModule(exports, v8::Undefined(isolate()), context(), nullptr);
  SetGlobal("module", exports);
  SetGlobal("png", StringToScript(isolate(), BRONTILE_TEST_PNG));
  // Storing the pane on globalThis keeps it reachable from script, so a collection cannot take it
  // while the test holds the raw pointer below.
  ASSERT_FALSE(Run("globalThis.pane = new module.ImagePane()").IsEmpty()) << last_error();
  // The cast is unchecked and holds because the value came from the ImagePane constructor. A null
  // result stays null through it, so the assertion that follows still catches a failed lookup.
  auto* pane = static_cast<ImagePaneObject*>(ChildViewObject::FromScript(isolate(), Run("pane")));
  ASSERT_NE(pane, nullptr);
  EXPECT_TRUE(pane->image_view()->GetImage().IsEmpty());

  ASSERT_FALSE(Run("pane.setImage(png)").IsEmpty()) << last_error();
  // Copied by value, so the later comparisons are against the size from this moment and not
  // against the view's current image.
  const views::Size shown = pane->image_view()->GetImage().size;
  EXPECT_GT(shown.width, 0);
  EXPECT_GT(shown.height, 0);
  EXPECT_EQ(pane->image_view()->GetPreferredSize(), shown);
  // What does not convert changes nothing.
  EXPECT_EQ(RunExpectingError("pane.setImage('/nonexistent/picture.png')"),
            "TypeError: Argument at index 0 has the wrong type");
  EXPECT_EQ(RunExpectingError("pane.setImage(42)"), "TypeError: Argument at index 0 has the wrong type");
  EXPECT_EQ(pane->image_view()->GetImage().size, shown);
  // A plain object as receiver gets the same message as a destroyed pane.
  EXPECT_EQ(RunExpectingError("module.ImagePane.prototype.setImage.call({}, null)"),
            "TypeError: Object has been destroyed");
  EXPECT_EQ(pane->image_view()->GetImage().size, shown);

  ASSERT_FALSE(Run("pane.setImage(null)").IsEmpty()) << last_error();
  EXPECT_TRUE(pane->image_view()->GetImage().IsEmpty());
  EXPECT_EQ(pane->image_view()->GetPreferredSize(), views::Size());
}

// Tells when a view goes.
class DeletionWatch : public views::ViewObserver {
 public:
  // The watch does not remember the view, so it cannot unregister itself. A view that outlives its
  // watch needs an explicit RemoveObserver.
  explicit DeletionWatch(views::View* view) { view->AddObserver(this); }
  void OnViewIsDeleting(views::View* view) override { deleted = true; }
  bool deleted = false;
};

TEST_F(PanesTest, ABaseViewsViewGoesWithItOnlyWhenItOwnsIt) {
  v8::Local<v8::Object> exports = v8::Object::New(isolate());
  InitViewModule(exports, v8::Undefined(isolate()), context(), nullptr);
  SetGlobal("module", exports);
  ASSERT_FALSE(Run("globalThis.view = new module.BaseView()").IsEmpty()) << last_error();
  // A child view like every view class, holding a plain view of its own.
  auto* object = static_cast<ScriptViewObject*>(ChildViewObject::FromScript(isolate(), Run("view")));
  // FromScript answers with the child view base type, so this also proves that a BaseView is
  // registered as a child view.
  ASSERT_NE(object, nullptr);
  ASSERT_NE(object->GetNativeView(), nullptr);
  EXPECT_TRUE(object->owns_view());
  EXPECT_EQ(std::string(object->GetNativeView()->GetClassName()), "View");
  object->SetViewBounds({1, 2, 30, 40});
  EXPECT_EQ(object->GetViewBounds().width, 30);

  // Deleted with its object when owned; left alone when the view belongs to someone else.
  {
    // Ownership passes to the script object below, so the test must not delete this view itself.
    auto* owned_view = new views::View();
    DeletionWatch watch(owned_view);
    // Created and deleted in one expression, which leaves the destructor as the one thing that can
    // have set the flag.
    delete new ScriptViewObject(owned_view, /*owns_view=*/true);
    EXPECT_TRUE(watch.deleted);
  }
  views::View kept;
  DeletionWatch watch(&kept);
  {
    // Starts out owning on purpose: the result then shows that the value at destruction counts,
    // not the one given to the constructor. The view is on the stack, so ownership must be given
    // up before the scope ends, or it would be deleted as if it came from the heap.
    ScriptViewObject holder(&kept, /*owns_view=*/true);
    holder.set_owns_view(false);
  }
  EXPECT_FALSE(watch.deleted);
  // The watch is declared after the view and so is destroyed first. Unregistering it keeps the
  // view's own destruction from calling an observer that is gone.
  kept.RemoveObserver(&watch);
}

}  // namespace
}  // namespace runtime
