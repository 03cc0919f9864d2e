// The web side of `mokurina serve`: one cpp-httplib server on 127.0.0.1, a random
// token every request must carry, the page's files, the session's actions as small
// form requests with JSON answers, and a stream that tells the page of changes and
// lets the command notice a closed page.
#include "cli/serve.h"
#include "cli/text.h"

#include "cli/serve_assets.h"
#include "cli/serve_session.h"

#include <httplib.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace cli {

namespace {

const int EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2;

// Sixteen random bytes become 32 hex digits. A failed or short read gives an empty string, on
// which serve_main() refuses to start.
std::string random_token() {
    unsigned char bytes[16] = {0};
    std::ifstream random("/dev/urandom", std::ios::binary);
    random.read(reinterpret_cast<char*>(bytes), sizeof(bytes));
    if (!random) return "";
    static const char* const HEX = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += HEX[b >> 4];
        token += HEX[b & 15];
    }
    return token;
}

// A number from the query or the form, or the fallback when it is missing or no number.
template <typename T>
T number_param(const httplib::Request& req, const char* name, T fallback) {
    // Extraction takes the leading number and ignores what follows, so "12abc" reads as 12. The
    // value is used only when the parameter is present and the extraction succeeded.
    std::istringstream in(req.get_param_value(name));
    T value;
    return req.has_param(name) && (in >> value) ? value : fallback;
}
int int_param(const httplib::Request& req, const char* name, int fallback) {
    return number_param(req, name, fallback);
}
double double_param(const httplib::Request& req, const char* name, double fallback) {
    return number_param(req, name, fallback);
}

// "d,10,20,1;m,11,20,9": kind, x, y and key flags of each event, in order.
std::vector<MouseEvent> parse_events(const std::string& text) {
    std::vector<MouseEvent> events;
    size_t at = 0;
    // The limit bounds the work and memory of one request; events beyond the first 100000 are
    // dropped.
    while (at < text.size() && events.size() < 100000) {
        size_t end = text.find(';', at);
        // The last event needs no closing semicolon.
        if (end == std::string::npos) end = text.size();
        MouseEvent e{0, 0, 0, 0};
        char kind = 0;
        // All four fields must parse and the kind must be d, m or u. A malformed piece is skipped
        // while the events around it keep their order.
        if (std::sscanf(text.substr(at, end - at).c_str(), "%c,%d,%d,%u", &kind, &e.x, &e.y,
                        &e.flags) == 4 &&
            (kind == 'd' || kind == 'm' || kind == 'u')) {
            e.kind = kind;
            events.push_back(e);
        }
        at = end + 1;
    }
    return events;
}

void send_json(httplib::Response& res, const std::string& body, int status = 200) {
    res.status = status;
    // Answers describe a changing session, so the browser must not reuse a stored one.
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "application/json; charset=utf-8");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
    send_json(res, "{\"error\":" + json_string(message) + "}", status);
}

const char* content_type_of(const std::string& name) {
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".html") == 0)
        return "text/html; charset=utf-8";
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".js") == 0)
        return "text/javascript; charset=utf-8";
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".css") == 0)
        return "text/css; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace

// Runs the command from argument parsing to exit status. Signals are blocked before the session
// opens, the routes are registered before the port is bound, and the watcher starts only after a
// successful bind, so the earlier failure returns have no thread to join. This thread then serves
// until the watcher stops the server. Handlers run on worker threads and reach the session, token
// and flags by reference; these outlive them because listening ends before this function returns.
int serve_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    ServeOptions options;
    bool help = false;
    std::string error;
    if (!parse_serve_args(args, &options, &help, &error)) {
        err << "mokurina serve: " << error << "\n(mokurina serve --help shows the options)\n";
        return EXIT_USAGE;
    }
    if (help) {
        out << SERVE_USAGE;
        return EXIT_OK;
    }

    // Ctrl-C and friends are taken by a watcher thread, not by whichever thread runs.
    // A shell starts background jobs with SIGINT ignored, and an ignored signal never
    // arrives: the command takes it anyway (SIGHUP only when nobody chose to ignore it).
    struct sigaction take = {};
    // The handler has nothing to do: installing it replaces an ignored disposition, and the
    // blocked signal then stays pending until sigtimedwait() in the watcher collects it.
    take.sa_handler = [](int) {};
    sigaction(SIGINT, &take, nullptr);
    sigaction(SIGTERM, &take, nullptr);
    struct sigaction hup = {};
    if (sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler != SIG_IGN)
        sigaction(SIGHUP, &take, nullptr);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    // New threads inherit this mask, so the block has to precede the creation of the watcher and
    // the server's workers. Otherwise a signal could be delivered to one of them and the watcher
    // would never see it.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    ServeSession session(options);
    if (!session.open(&error)) {
        err << "mokurina serve: " << error << "\n";
        return EXIT_FAILED;
    }
    const std::string token = random_token();
    if (token.empty()) {
        err << "mokurina serve: cannot read /dev/urandom for the access token\n";
        return EXIT_FAILED;
    }

    httplib::Server server;
    // Enough workers for a browser's parallel connections and the change stream.
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // 64 MiB, which also bounds an uploaded file, since /api/dialog takes it as the request body.
    server.set_payload_max_length(64u << 20);
    // A connection occupies a worker while it is kept alive, so idle ones are let go after two
    // seconds.
    server.set_keep_alive_timeout(2);

    // Shared by the request handlers and the watcher, hence atomic: streams counts open change
    // streams, last_contact is the time in milliseconds of the latest sign of a page, visited
    // turns true with the first stream and stays so, and stopping tells every loop to end.
    std::atomic<int> streams{0};
    std::atomic<long> last_contact{0};
    std::atomic<bool> visited{false};
    std::atomic<bool> stopping{false};
    // The steady clock keeps the idle time right when the system time is changed.
    auto now_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };

    // Every request carries the token, in the query or in a header; nothing else passes.
    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        // A token in the query takes precedence: if it is wrong, the request is refused even when
        // the header holds the right one.
        const std::string given = req.has_param("token") ? req.get_param_value("token")
                                                         : req.get_header_value("X-Mokurina-Token");
        if (given != token) {
            res.status = 403;
            res.set_content(
                "403 forbidden: the address printed by `mokurina serve` carries the "
                "access token\n",
                "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Any accepted request renews the contact time, so a page that is working without its
        // stream still holds off the idle stop.
        last_contact = now_ms();
        return httplib::Server::HandlerResponse::Unhandled;
    });

    auto asset = [&](const std::string& name) {
        // The name is captured by copy because the parameter is gone by the time a request runs
        // the handler.
        return [&, name](const httplib::Request&, httplib::Response& res) {
            const EmbeddedFile* f = find_embedded_file(name);
            if (f == nullptr) {
                res.status = 404;
                return;
            }
            std::string body(reinterpret_cast<const char*>(f->data), f->size);
            // The placeholder is nine characters long, which is the length given to replace(). The
            // search resumes where the token was inserted; hex digits cannot form a new
            // placeholder, so the loop ends.
            if (name == "index.html") {
                // The page's own links carry the token too.
                for (size_t at = body.find("{{TOKEN}}"); at != std::string::npos;
                     at = body.find("{{TOKEN}}", at))
                    body.replace(at, 9, token);
            }
            res.set_header("Cache-Control", "no-store");
            res.set_content(body, content_type_of(name));
        };
    };
    server.Get("/", asset("index.html"));
    server.Get("/app.js", asset("app.js"));
    server.Get("/style.css", asset("style.css"));

    server.Get("/api/setup", [&](const httplib::Request&, httplib::Response& res) {
        send_json(res, session.setup_json());
    });
    server.Get("/api/state", [&](const httplib::Request& req, httplib::Response& res) {
        send_json(res, session.state_json(int_param(req, "frame", -1)));
    });
    server.Post("/api/set", [&](const httplib::Request& req, httplib::Response& res) {
        std::vector<std::pair<std::string, int>> values;
        // Apart from the token and the frame, each parameter is taken as a setting's name and
        // value, so one request can change several settings together.
        for (const auto& p : req.params)
            if (p.first != "token" && p.first != "frame") {
                // std::stoi throws on text that is no number or does not fit an int. That pair is
                // left out and the remaining ones still apply.
                try {
                    values.emplace_back(p.first, std::stoi(p.second));
                } catch (...) {
                }
            }
        send_json(res, session.set_values(int_param(req, "frame", -1), values));
    });
    server.Post("/api/mouse", [&](const httplib::Request& req, httplib::Response& res) {
        send_json(res, session.mouse(int_param(req, "frame", -1), double_param(req, "zoom", 1),
                                     parse_events(req.get_param_value("events"))));
    });
    server.Post("/api/key", [&](const httplib::Request& req, httplib::Response& res) {
        send_json(res, session.key(int_param(req, "frame", -1), int_param(req, "vk", 0)));
    });
    server.Post("/api/command", [&](const httplib::Request& req, httplib::Response& res) {
        send_json(res, session.command(int_param(req, "frame", -1), int_param(req, "id", 0)));
    });
    server.Post("/api/suggest", [&](const httplib::Request& req, httplib::Response& res) {
        send_json(res, session.suggest(int_param(req, "frame", -1)));
    });
    server.Post("/api/list", [&](const httplib::Request& req, httplib::Response& res) {
        send_json(res, session.select_item(int_param(req, "frame", -1), int_param(req, "id", 0),
                                           int_param(req, "index", -1)));
    });
    // The filtered frame: the fast preview, and the exact output pixels.
    using Picture = bool (ServeSession::*)(int, std::vector<unsigned char>*, std::string*);
    // Both picture routes share this handler and differ in the session method, passed as a member
    // pointer, and the content type. The two are copied into the inner lambda, as they must
    // outlive this call.
    auto picture = [&](Picture make, const char* type) {
        return [&, make, type](const httplib::Request& req, httplib::Response& res) {
            std::vector<unsigned char> bytes;
            std::string why;
            if (!(session.*make)(int_param(req, "frame", 0), &bytes, &why))
                return send_error(res, 404, why);
            res.set_header("Cache-Control", "no-store");
            res.set_content(std::string(bytes.begin(), bytes.end()), type);
        };
    };
    server.Get("/api/preview.jpg", picture(&ServeSession::preview_jpeg, "image/jpeg"));
    server.Get("/api/frame.bmp", picture(&ServeSession::exact_bmp, "image/bmp"));
    server.Get("/api/dialog", [&](const httplib::Request& req, httplib::Response& res) {
        // The wait is held to 0..5 seconds, so that wait=30 becomes 5 and a request cannot ask to
        // keep its worker for longer.
        double wait = double_param(req, "wait", 0);
        send_json(res, session.dialog_json(wait < 0 ? 0 : (wait > 5 ? 5 : wait)));
    });
    server.Post("/api/dialog", [&](const httplib::Request& req, httplib::Response& res) {
        std::string why;
        // The mere presence of "upload" selects the request body as the file's content; without it
        // the session gets a null pointer and has the path to go by.
        const bool upload = req.has_param("upload");
        if (!session.answer_dialog(int_param(req, "ok", 0) != 0, req.get_param_value("path"),
                                   int_param(req, "overwrite", 0) != 0,
                                   upload ? &req.body : nullptr, &why))
            return send_error(res, 409, why);
        send_json(res, "{\"answered\":true}");
    });
    server.Get("/api/check", [&](const httplib::Request& req, httplib::Response& res) {
        send_json(res, session.check_target_json(req.get_param_value("path")));
    });
    server.Post("/api/render", [&](const httplib::Request& req, httplib::Response& res) {
        std::string why;
        if (!session.start_render(req.get_param_value("path"), int_param(req, "overwrite", 0) != 0,
                                  &why))
            return send_error(res, 409, why);
        // The new state is the answer, so the page need not ask for it separately.
        send_json(res, session.state_json(-1));
    });
    server.Post("/api/render-cancel", [&](const httplib::Request&, httplib::Response& res) {
        session.cancel_render();
        send_json(res, session.state_json(-1));
    });
    server.Post("/api/quit", [&](const httplib::Request&, httplib::Response& res) {
        send_json(res, "{\"quitting\":true}");
        // This only raises the flag. The watcher sees it after its current wait of at most 200 ms
        // and does the actual stopping, so this handler never has to stop the server that is
        // running it.
        stopping = true;
    });
    // The change stream: a line whenever something changed, a comment every second.
    // Its connection tells the command that the page is open.
    server.Get("/api/events", [&](const httplib::Request&, httplib::Response& res) {
        // Counted here and given back in the release callback below, which keeps the number right
        // however the connection ends.
        ++streams;
        visited = true;  // a page is open: from now on its absence stops the command
        res.set_header("Cache-Control", "no-store");
        // The provider is called repeatedly after this handler has returned, so the last count
        // sent lives on the heap, one per stream. Starting at -1 makes the first call send any
        // other count at once.
        auto seen = std::make_shared<long>(-1);
        res.set_chunked_content_provider(
            "text/event-stream",
            [&, seen](size_t, httplib::DataSink& sink) {
                // One call waits at most 20 times 50 ms, about a second. Sending something even
                // when nothing changed is what reveals a connection the browser has dropped.
                for (int i = 0; i < 20 && !stopping; ++i) {
                    long c = session.change_count();
                    if (c != *seen) {
                        *seen = c;
                        // The blank line ends the event. It carries only the change count, not
                        // what changed.
                        std::string line = "data: " + std::to_string(c) + "\n\n";
                        return sink.write(line.data(), line.size());
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                // Returning false ends the stream and frees its worker, which the server needs in
                // order to shut down.
                if (stopping) return false;
                last_contact = now_ms();
                return sink.write(": alive\n\n", 10);
            },
            [&](bool) {
                --streams;
                // The idle time is measured from the end of the stream, which gives a reloading
                // page time to connect again.
                last_contact = now_ms();
            });
    });

    // Binding is separate from listening so that the real port is known before the address is
    // printed, also when the system picks it. Both ways of binding report failure as a port that
    // is not positive.
    const int port = options.port == 0
                         ? server.bind_to_any_port("127.0.0.1")
                         : (server.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
    if (port <= 0) {
        err << "mokurina serve: cannot listen on 127.0.0.1"
            << (options.port != 0 ? ":" + std::to_string(options.port) : "") << "\n";
        return EXIT_FAILED;
    }

    // The watcher: a stop signal, Quit on the page, or the page gone for idle_seconds.
    std::string reason;
    std::thread watcher([&] {
        const timespec tick = {0, 200 * 1000 * 1000};
        while (!stopping) {
            // Returns the signal's number, or -1 when the 200 ms pass without one; the timeout is
            // what lets the loop look at the flag and the idle time.
            int signal = sigtimedwait(&stop_signals, nullptr, &tick);
            if (signal > 0) {
                reason = "interrupted";
                break;
            }
            // Before the first visit the command waits without limit. After it, both conditions
            // are needed: no open stream, and no contact for idle_seconds, so 5 means more than
            // 5000 ms.
            if (visited && streams == 0 &&
                now_ms() - last_contact > static_cast<long>(options.idle_seconds * 1000)) {
                reason = "the page was closed";
                break;
            }
        }
        // Still empty when the loop ended through the flag rather than through a break. Only this
        // thread writes the reason, and serve_main() reads it after join(), so it needs no lock.
        if (reason.empty()) reason = "quit from the page";
        // The flag goes up before the server is stopped: listening returns only when the workers
        // are done, and a waiting change stream leaves its loop on seeing the flag.
        stopping = true;
        session.shutdown();
        server.stop();
    });

    out << "mokurina serve: open http://127.0.0.1:" << port << "/?token=" << token << "\n"
        << "(Ctrl-C stops it)" << std::endl;
    // Blocks here until the watcher stops the server or listening fails.
    const bool listened = server.listen_after_bind();
    // If listening ended by itself, the watcher is still looping; without the flag join() could
    // wait for a signal that never comes.
    stopping = true;
    watcher.join();
    std::string note = session.unsaved_note();
    err << "mokurina serve: stopped (" << reason << ")\n";
    if (!note.empty()) err << "mokurina serve: " << note << "\n";
    return listened ? EXIT_OK : EXIT_FAILED;
}

}  // namespace cli
