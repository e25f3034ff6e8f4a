#include "StartUp.h"

#include "Form1.h"

namespace zubrik {

namespace {

QString skinFailureText(const Failure& failure) {
    if (failure.kind == FailureKind::EntryMissing)
        return QStringLiteral("皮肤组件“%1”中找不到入口“%2”，程序无法启动。")
            .arg(SkinLibrary::moduleFileName(), failure.detail);
    if (failure.kind == FailureKind::UnsafeLibrary)
        return QStringLiteral("无法加载皮肤组件“%1”：任何用户都可以写入“%2”，程序无法启动。")
            .arg(SkinLibrary::moduleFileName(), failure.detail);
    return QStringLiteral("无法加载皮肤组件“%1”，程序无法启动。")
        .arg(SkinLibrary::moduleFileName());
}

} // namespace

bool startUp(Form1& form, SkinLibrary& skin, MessageSink& messages) {
    if (Status attached = skin.attach(); !attached) {
        messages.show(skinFailureText(attached.failure()), QStringLiteral("错误"), BoxStyle::Plain);
        return false;
    }
    form.showCentred();
    return true;
}

} // namespace zubrik
