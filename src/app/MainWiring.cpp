#include "MainWiring.h"

#include "Form1.h"

namespace zubrik {

MainWiring::MainWiring(Form1& form, MessageSink& messages, WiringOptions options)
    : webRequest_(messages, std::move(options.web)),
      parse_(form, messages, std::move(options.hosts), std::cref(webRequest_)) {
    form.setCommandHandlers([this] { parse_.run(); }, {}, {});
}

} // namespace zubrik
