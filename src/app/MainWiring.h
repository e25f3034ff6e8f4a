#pragma once

#include "resolve/ParseCommand.h"
#include "resolve/ServiceHosts.h"
#include "resolve/WebRequest.h"

namespace zubrik {

class Form1;
class MessageSink;

// What differs between the real program and a test of the whole window.
struct WiringOptions {
    ServiceHosts hosts = ServiceHosts::builtIn();
    WebRequestOptions web;
};

// Connects the window's buttons to the commands. Lives as long as the window.
class MainWiring {
public:
    MainWiring(Form1& form, MessageSink& messages, WiringOptions options = {});

private:
    WebRequest webRequest_;
    ParseCommand parse_;
};

} // namespace zubrik
