#include "StartUp.h"

#include "Form1.h"

namespace zubrik {

bool startUp(Form1& form, SkinLibrary& skin, MessageSink& messages) {
    if (Status attached = skin.attach(); !attached) {
        messages.show(attached.reason(), QStringLiteral("错误"), BoxStyle::Plain);
        return false;
    }
    form.showCentred();
    return true;
}

} // namespace zubrik
