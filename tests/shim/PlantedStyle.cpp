// A Qt style plugin ("zubrikplanted") that marks its loading: planted in the
// program's folder, where Qt looks for plugins unless told not to, and asked
// for through QT_STYLE_OVERRIDE.

#include "PlantedMark.h"

#include <QStylePlugin>

namespace {
__attribute__((constructor)) void loaded() {
    zubrik::test::leaveMark(reinterpret_cast<const void*>(&loaded));
}
} // namespace

class PlantedStyle : public QStylePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "PlantedStyle.json")
public:
    QStyle* create(const QString&) override { return nullptr; }
};

#include "PlantedStyle.moc"
