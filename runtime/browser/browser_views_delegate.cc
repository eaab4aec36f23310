/*
 * Gives a widget that arrives without a native widget one just before it initialises, the kind
 * following from its type and parent, and supplies the fallback window icon.
 */
#include "runtime/browser/browser_views_delegate.h"

#include "runtime/browser/window/default_window_icon.h"

namespace runtime {

void BrowserViewsDelegate::OnBeforeWidgetInit(views::Widget::InitParams* params, views::Widget*) {
  // A native widget the creator already set is kept.
  if (params->native_widget) return;
  const bool menu_or_tooltip =
      params->type == views::Widget::Type::kMenu || params->type == views::Widget::Type::kTooltip;
  // For example, a menu with a parent gets kDesktop, while any other type but a tooltip gets
  // kChild there.
  const views::NativeWidget::Kind kind =
      params->parent && !menu_or_tooltip ? views::NativeWidget::Kind::kChild : views::NativeWidget::Kind::kDesktop;
  params->native_widget = std::make_shared<views::NativeWidget>(kind);
}

std::unique_ptr<platform::Icon> BrowserViewsDelegate::GetDefaultWindowIcon() const { return LoadDefaultWindowIcon(); }

std::unique_ptr<BrowserViewsDelegate> CreateBrowserViewsDelegate() { return std::make_unique<BrowserViewsDelegate>(); }

}  // namespace runtime
