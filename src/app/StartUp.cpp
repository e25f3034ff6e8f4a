/*
 * Reports skin-module failures at start-up in one box and tells the caller to stop.
 * trustSkinModule takes the Status of the earlier trust check, and startUp the Status of attaching
 * the skin. Both go through refuse, which turns a failed Status into skinFailureText's message.
 */
#include "StartUp.h"

#include "Form1.h"

#include "platform/PathTrust.h"

namespace zubrik {

namespace {

QString skinFailureText(const Failure& failure) {
    const QString module = SkinLibrary::moduleFileName();
    if (failure.kind == FailureKind::EntryMissing)
        return QStringLiteral("皮肤组件“%1”中找不到入口“%2”，程序无法启动。")
            .arg(module, failure.detail);
    if (failure.kind == FailureKind::UnsafeLibrary) {
        // failure.code is read as OtherWriters; Everyone and None both leave the switch and get
        // the any-user text below it.
        switch (static_cast<OtherWriters>(failure.code)) {
        case OtherWriters::Owner:
            return QStringLiteral("无法加载皮肤组件“%1”：“%2”属于其他用户，程序无法启动。")
                .arg(module, failure.detail);
        case OtherWriters::GroupMembers:
            return QStringLiteral("无法加载皮肤组件“%1”：其他用户可以写入“%2”，程序无法启动。")
                .arg(module, failure.detail);
        case OtherWriters::Everyone:
        case OtherWriters::None:
            break;
        }
        return QStringLiteral("无法加载皮肤组件“%1”：任何用户都可以写入“%2”，程序无法启动。")
            .arg(module, failure.detail);
    }
    return QStringLiteral("无法加载皮肤组件“%1”，程序无法启动。").arg(module);
}

// True means a box was shown and the caller must stop; a successful Status shows nothing and gives
// false.
bool refuse(const Status& status, MessageSink& messages) {
    if (status)
        return false;
    messages.show(skinFailureText(status.failure()), QStringLiteral("错误"), BoxStyle::Plain);
    return true;
}

} // namespace

bool trustSkinModule(const Status& trusted, MessageSink& messages) {
    return !refuse(trusted, messages);
}

bool startUp(Form1& form, SkinLibrary& skin, MessageSink& messages) {
    if (refuse(skin.attach(), messages))
        return false;
    form.showCentred();
    return true;
}

} // namespace zubrik
