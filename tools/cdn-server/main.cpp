// The CDN test server as a program: serves until interrupted.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>

#include "cdn_server.h"

int main(int argc, char** argv) {
    auto cl = cdn::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (cl.help) {
        std::cout << cdn::usage();
        return 0;
    }
    if (!cl.error.empty()) {
        std::cerr << "cdn-server: " << cl.error << "\n" << cdn::usage();
        return 2;
    }
    // Blocked before any thread starts, so only sigwait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    cdn::Server server(cl.options);
    if (!server.start()) {
        std::cerr << "cdn-server: cannot listen on " << cl.options.host << ":" << cl.options.port << "\n";
        return 1;
    }
    std::cout << "cdn-server listening on " << server.base_url() << std::endl;
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.stop();
    return 0;
}
