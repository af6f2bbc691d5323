// modhost validate: runs every check of every chosen library in a child process of its own and
// reports a table (or JSON). A crash, a signal or a hang fails the check, never the validator.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "../commands.h"
#include "host/catalog.h"
#include "host/output_file.h"
#include "host/patch.h"
#include "validator.h"

namespace {

using nlohmann::json;
using validate::Outcome;

// Seed used when --seed is absent. The --seed help text quotes it, and a replay replaces it with
// the seed stored in the file.
constexpr uint64_t kDefaultSeed = 20240611;

// Command-line settings bound by CLI11 in addValidateCommand. run takes a copy by value, so a
// replay can overwrite seed, full and timeout without touching the bound object.
struct Options {
    std::vector<std::string> libraries;
    bool all = false;
    uint64_t seed = kDefaultSeed;
    bool onlyFailed = false;
    bool json = false;
    bool full = false;
    std::string replay;
    std::string pluginDir = ZEMO_PLUGIN_DIR;
    // Failed checks are written here as replay files. run clears it for a replay, so re-running a
    // replay never writes a new one.
    std::string replayDir = "validate-replays";
    // Seconds allowed to each child process. A check that runs twice gets this much for each run.
    double timeout = 60.0;
    bool timeoutGiven = false;     // --timeout on the command line, over a replay's own
    std::vector<std::string> only; // check names
};

// One report line. replayFile is empty when no replay was written; when writing failed it holds
// the "not written: ..." text instead of a path.
struct Row {
    std::string library;
    std::string check;
    validate::Result result;
    uint64_t seed = 0;
    std::string replayFile;
};

// Loops because write may accept fewer bytes than asked. On an error or a zero-byte write it stops
// quietly, and the parent then sees a truncated reply that fails to parse.
void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// The first line of a sanitizer's or the runtime's complaint, if the child printed one.
std::string complaint(const std::string& errors) {
    // Keys are tried in this list's order, not by where they appear in the text. For "SUMMARY:
    // x\nruntime error: y", the result is "runtime error: y", cut at its newline and at most 200
    // characters.
    for (const char* key : {"runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                            "SUMMARY:", "terminate called", "Assertion"}) {
        auto at = errors.find(key);
        if (at == std::string::npos) continue;
        auto end = errors.find('\n', at);
        return errors.substr(
            at, std::min<size_t>(end == std::string::npos ? errors.size() - at : end - at, 200));
    }
    return {};
}

// The child runs the check and writes its Result as one JSON text to the out pipe, with its stdout
// and stderr sent to the err pipe. The parent drains both pipes until they close or the deadline
// passes, then reaps the child and turns the exit status and the reply into a Result.
validate::Result runChild(const validate::Check& check, const validate::Target& target,
                          const validate::Params& params, double timeout) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
    // Text still buffered in the parent would otherwise be inherited by the child and could be
    // printed a second time through the redirected descriptors.
    std::cout.flush();
    std::cerr.flush();
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(out[0]);
        ::close(err[0]);
        ::dup2(err[1], STDERR_FILENO);
        ::dup2(err[1], STDOUT_FILENO); // a module's prints must not mix with the report
        // Failure is caught before std::exception because it derives from it. Any other thrown
        // type ends the child through std::terminate, and the parent then reports it as a crash.
        validate::Result r;
        try {
            r = check.run(target, params);
        } catch (const validate::Failure& f) {
            r.outcome = Outcome::Fail;
            r.detail = f.what();
        } catch (const std::exception& e) {
            r.outcome = Outcome::Fail;
            r.detail = std::string("error: ") + e.what();
        }
        // The outcome travels as its enum value and is cast back by the parent. The digest travels
        // as a decimal string, which the parent reads back with std::stoull.
        json j{{"outcome", static_cast<int>(r.outcome)},
               {"detail", r.detail},
               {"figure", r.figure},
               {"digest", std::to_string(r.digest)}};
        // With the replace handler, invalid UTF-8 in detail or figure is substituted instead of
        // making dump throw before anything is reported.
        writeAll(out[1], j.dump(-1, ' ', false, json::error_handler_t::replace));
        ::close(out[1]);
        ::_exit(0);
    }
    ::close(out[1]);
    ::close(err[1]);
    std::string reply, errors;
    // A steady clock, so changes to the wall clock neither extend nor cut the time limit.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    bool timedOut = false;
    // Both pipes are polled together. A child that fills the stderr pipe while the parent waits
    // only on stdout would otherwise block until the timeout.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    // The number of pipes not yet at end of file. The loop ends once the child has closed both,
    // usually by exiting.
    int open = 2;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // Past the deadline, the child is killed outright. The waitpid below then reaps it, and
        // timedOut takes precedence over the signal status.
        if (left <= 0) {
            timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // Each wait lasts at most 1000 ms, so the deadline is checked again at least once a
        // second. EINTR just retries; any other poll error stops reading, and the result rests on
        // what was read so far.
        if (::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // A finished pipe has fd -1, which poll ignores. POLLHUP and POLLERR are handled by
            // reading, which then returns 0 or an error.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            // End of file or a read error both retire the pipe.
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                std::string& into = i == 0 ? reply : errors;
                // Each stream keeps roughly its first mebibyte: 1 << 20 = 1048576 bytes, plus up
                // to 4095 more from the read that crosses the limit. Later data is still read and
                // dropped, so the child never blocks on a full pipe.
                if (into.size() < (1u << 20)) into.append(buffer, static_cast<size_t>(n));
            }
        }
    }
    // Only pipes left open by a timeout or a poll error reach this point.
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);

    validate::Result r;
    // Tested first, because the SIGKILL makes the status look like a crash. The seconds are
    // truncated, so a 0.5 s limit reads "0 s".
    if (timedOut) {
        r.outcome = Outcome::Fail;
        r.detail = "hung: no result within " + std::to_string(static_cast<int>(timeout)) + " s";
        return r;
    }
    // A signal such as SIGSEGV, or SIGABRT from a failed assertion, counts as a crash. The first
    // recognised line of the child's stderr is appended.
    if (WIFSIGNALED(status)) {
        r.outcome = Outcome::Fail;
        r.detail = std::string("crashed: ") + strsignal(WTERMSIG(status));
        if (auto c = complaint(errors); !c.empty()) r.detail += ": " + c;
        return r;
    }
    // A normal exit without a complete reply fails here, for example when the module called exit
    // itself before the child wrote its JSON.
    try {
        json j = json::parse(reply);
        r.outcome = static_cast<Outcome>(j.at("outcome").get<int>());
        r.detail = j.at("detail").get<std::string>();
        r.figure = j.at("figure").get<std::string>();
        r.digest = std::stoull(j.at("digest").get<std::string>());
    } catch (const std::exception&) {
        r.outcome = Outcome::Fail;
        r.detail =
            "exited with status " + std::to_string(WEXITSTATUS(status)) + " before reporting";
        if (auto c = complaint(errors); !c.empty()) r.detail += ": " + c;
    }
    return r;
}

// Only checks marked twoProcesses run a second time, and any failure returns at once. When both
// runs pass or warn, unequal digests turn the first run's result into a failure; otherwise the
// first run's detail and figure are kept.
validate::Result runCheck(const validate::Check& check, const validate::Target& target,
                          const validate::Params& params, double timeout) {
    validate::Result first = runChild(check, target, params, timeout);
    if (!check.twoProcesses || first.outcome == Outcome::Fail) return first;
    validate::Result second = runChild(check, target, params, timeout);
    if (second.outcome == Outcome::Fail) return second;
    if (second.digest != first.digest) {
        first.outcome = Outcome::Fail;
        first.detail = "two fresh processes produced different output from the same input and seed";
    }
    return first;
}

// What a library holds to check, found without running any of its code.
std::vector<validate::Target> targetsOf(const std::filesystem::path& library,
                                        std::string* problem) {
    // For "Blend.so" this is "Blend", the whole name of a generation 2 target and the prefix of
    // generation 3 ones.
    std::string base = library.stem().string();
    int generation = 0;
    try {
        generation = host::Catalog::inspect(library).generation;
    } catch (const std::exception& e) {
        *problem = e.what();
        return {};
    }
    // Any other generation goes down the description-file path below. A generation 2 target has an
    // empty classId, which is what its replay file records.
    if (generation == 2) {
        validate::Target t;
        t.library = library;
        t.name = base;
        t.generation = 2;
        return {t};
    }
    std::vector<host::Gen3Class> classes;
    try {
        classes = host::readGen3Descriptions(host::descriptionFileOf(library));
    } catch (const std::exception& e) {
        *problem = e.what();
        return {};
    }
    // Collected first so that every target carries the full list of its sibling class ids.
    std::vector<std::string> ids;
    for (const auto& c : classes)
        ids.push_back(c.classId);
    std::vector<validate::Target> targets;
    for (const auto& c : classes) {
        validate::Target t;
        t.library = library;
        // The class id is added only when the file describes several classes: "Pulseclock/ZEMO BPM
        // Tempo" rather than plain "Pulseclock".
        t.name = classes.size() > 1 ? base + "/" + c.classId : base;
        t.generation = 3;
        t.classId = c.classId;
        t.description = c.description;
        t.allClassIds = ids;
        targets.push_back(std::move(t));
    }
    return targets;
}

// Anything std::isalnum rejects, except '-', becomes '_', so "Pulseclock/ZEMO BPM Tempo" turns
// into "Pulseclock_ZEMO_BPM_Tempo" and the slash never splits the path.
std::string replayName(const std::string& text) {
    std::string name;
    for (char c : text)
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
    return name;
}

// The file is named <target>-<check>-<seed>.json, so a later failure of the same target, check and
// seed overwrites it. A directory that cannot be created surfaces as the write's own error.
std::string writeReplay(const Options& o, const validate::Target& t, const std::string& check,
                        uint64_t seed) {
    std::error_code ec;
    std::filesystem::create_directories(o.replayDir, ec);
    auto file = std::filesystem::path(o.replayDir) /
                (replayName(t.name) + "-" + check + "-" + std::to_string(seed) + ".json");
    // The library path is made absolute so the replay works from any working directory. The
    // timeout stored is the one in force, possibly taken from the command line.
    json j{{"library", std::filesystem::absolute(t.library).string()},
           {"class", t.classId},
           {"check", check},
           {"seed", seed},
           {"full", o.full},
           {"timeout", o.timeout}};
    try {
        host::writeOutputText(file, j.dump(2) + "\n");
    } catch (const host::HostError& e) {
        // The message goes into Row::replayFile in place of a path, so the report shows why no
        // replay exists. Other exception types propagate.
        return std::string("not written: ") + e.what();
    }
    return file.string();
}

// JSON output lists every row and ignores --only-failed. The table hides passing and warning rows
// under --only-failed, but its totals still count them.
void report(const Options& o, const std::vector<Row>& rows, double seconds) {
    if (o.json) {
        json list = json::array();
        for (const auto& r : rows)
            list.push_back({{"library", r.library},
                            {"check", r.check},
                            {"result", validate::outcomeName(r.result.outcome)},
                            {"seed", r.seed},
                            {"detail", r.result.detail},
                            {"figure", r.result.figure},
                            {"replay", r.replayFile}});
        json top{{"seed", o.seed}, {"full", o.full}, {"seconds", seconds}, {"results", list}};
        std::cout << top.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
        return;
    }
    // 7 and 5 are the lengths of the headers "library" and "check", so columns are never narrower
    // than their headings.
    size_t wl = 7, wc = 5;
    for (const auto& r : rows)
        wl = std::max(wl, r.library.size()), wc = std::max(wc, r.check.size());
    // Pads on the right only and never truncates, so an overlong value pushes later columns along.
    auto pad = [](const std::string& s, size_t w) {
        return s + std::string(w > s.size() ? w - s.size() : 0, ' ');
    };
    std::cout << pad("library", wl) << "  " << pad("check", wc) << "  result  seed      detail\n";
    int failed = 0, warned = 0;
    for (const auto& r : rows) {
        // Adds the bool, 0 or 1. Counting happens before the --only-failed filter.
        failed += r.result.outcome == Outcome::Fail;
        warned += r.result.outcome == Outcome::Warn;
        if (o.onlyFailed && r.result.outcome != Outcome::Fail) continue;
        std::string detail = r.result.detail;
        if (!r.result.figure.empty()) detail += (detail.empty() ? "" : "; ") + r.result.figure;
        if (!r.replayFile.empty())
            detail += " [replay: modhost validate --replay " + r.replayFile + "]";
        std::cout << pad(r.library, wl) << "  " << pad(r.check, wc) << "  "
                  << pad(validate::outcomeName(r.result.outcome), 6) << "  "
                  << pad(std::to_string(r.seed), 8) << "  " << detail << "\n";
    }
    // std::fixed and the precision stay set on std::cout after this line.
    std::cout << rows.size() << " checks, " << failed << " failed, " << warned << " warnings, seed "
              << o.seed << ", " << (o.full ? "full" : "CI") << " grid, " << std::fixed
              << std::setprecision(1) << seconds << " s\n";
}

// Names in allChecks order, comma separated, for the error messages about unknown checks.
std::string checkNames() {
    std::string names;
    for (const auto& check : validate::allChecks())
        names += (names.empty() ? "" : ", ") + std::string(check.name);
    return names;
}

struct Replay {
    std::string library;
    std::string classId;
    std::string check;
    uint64_t seed = 0;
    bool full = false;
    std::optional<double> timeout; // older replay files have none
};

// A replay file, every fault naming the file and the field.
Replay readReplay(const std::string& file) {
    // Every fault is thrown as HostError naming the file, so a bad replay stops run before any
    // child starts.
    std::ifstream in(file);
    if (!in) throw host::HostError(file + ": cannot be read");
    // Without exceptions, a syntax error yields a discarded value instead of a parse_error.
    json j = json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        throw host::HostError(file + ": not a replay file (a JSON object)");
    // Returns a pointer into j, valid only while j lives in this function. A missing optional
    // field gives nullptr.
    auto field = [&](const char* name, json::value_t type, bool required) -> const json* {
        auto it = j.find(name);
        if (it == j.end()) {
            if (required) throw host::HostError(file + ": the field \"" + name + "\" is missing");
            return nullptr;
        }
        // Strings and booleans must match exactly. A float field accepts any number, so "timeout":
        // 30 works. The seed must be a non-negative integer, so -1 or 1.5 is rejected.
        bool fits = it->type() == type ||
                    (type == json::value_t::number_float && it->is_number()) ||
                    (type == json::value_t::number_unsigned && it->is_number_unsigned());
        if (!fits) throw host::HostError(file + ": the field \"" + name + "\" has the wrong type");
        return &*it;
    };
    Replay r;
    r.library = field("library", json::value_t::string, true)->get<std::string>();
    r.check = field("check", json::value_t::string, true)->get<std::string>();
    r.seed = field("seed", json::value_t::number_unsigned, true)->get<uint64_t>();
    if (const json* c = field("class", json::value_t::string, false))
        r.classId = c->get<std::string>();
    if (const json* f = field("full", json::value_t::boolean, false)) r.full = f->get<bool>();
    if (const json* t = field("timeout", json::value_t::number_float, false)) {
        double v = t->get<double>();
        // The negated test also rejects NaN. The upper bound matches --timeout's, but any positive
        // value is accepted here, below --timeout's 0.001.
        if (!(v > 0.0 && v <= 86400.0))
            throw host::HostError(file + ": the field \"timeout\" is not a number of seconds");
        r.timeout = v;
    }
    return r;
}

// Job building, then the runs, then the report. Jobs run one after another in the order built, and
// the exit status is 1 when any row failed; warnings do not count.
int run(Options o) {
    // Unknown --check names are rejected before any library is inspected.
    for (const auto& name : o.only)
        if (!validate::findCheck(name))
            throw host::HostError("no check \"" + host::printableName(name) + "\" (" +
                                  checkNames() + ")");
    auto started = std::chrono::steady_clock::now();
    std::vector<std::pair<validate::Target, const validate::Check*>> jobs;
    std::vector<Row> rows;
    validate::Params params{o.seed, o.full};

    if (!o.replay.empty()) {
        const Replay replay = readReplay(o.replay);
        // Both params and o are updated, so the children, the rows and the summary all show the
        // replay's seed and grid.
        params.seed = o.seed = replay.seed;
        params.full = o.full = replay.full;
        // An explicit --timeout wins. Otherwise the replay's own applies, and failing both, the
        // default of 60.
        if (!o.timeoutGiven && replay.timeout) o.timeout = *replay.timeout;
        std::string problem;
        // The problem text is used only when no target matched. The --check filter does not apply
        // to a replay.
        auto targets = targetsOf(replay.library, &problem);
        const auto* check = validate::findCheck(replay.check);
        if (!check)
            throw host::HostError(o.replay + ": \"check\": no check \"" +
                                  host::printableName(replay.check) + "\" (" + checkNames() + ")");
        const std::string& cls = replay.classId;
        // Generation 2 targets have an empty classId, matching a replay whose "class" is empty or
        // missing.
        for (const auto& t : targets)
            if (t.classId == cls) jobs.emplace_back(t, check);
        if (jobs.empty())
            throw host::HostError(o.replay + ": " +
                                  (problem.empty() ? "class not found" : problem));
        // Cleared so a failing replay writes no new replay file and its row shows no replay hint.
        o.replayDir.clear();
    } else {
        std::vector<std::filesystem::path> libraries;
        if (o.all) {
            std::error_code ec;
            // With an error code, a missing or unreadable folder yields no entries and is caught
            // by the empty test below. Sorting makes the order of the checks repeatable.
            for (const auto& entry : std::filesystem::directory_iterator(o.pluginDir, ec))
                if (entry.path().extension() == ".so") libraries.push_back(entry.path());
            std::sort(libraries.begin(), libraries.end());
            if (libraries.empty()) throw host::HostError("no libraries in " + o.pluginDir);
        }
        // Named libraries come after the --all ones, and duplicates are kept, so a library can be
        // checked twice.
        for (const auto& name : o.libraries)
            libraries.push_back(host::resolveLibrary(name, o.pluginDir));
        if (libraries.empty()) throw host::HostError("name libraries to check, or --all");
        // An empty --check list selects every check.
        auto wanted = [&](const char* name) {
            return o.only.empty() || std::find(o.only.begin(), o.only.end(), name) != o.only.end();
        };
        for (const auto& library : libraries) {
            std::string problem;
            auto targets = targetsOf(library, &problem);
            // A library whose classes cannot be read gets a single failed "load" row, with no
            // replay file, and no checks.
            if (!problem.empty()) {
                Row row{library.stem().string(), "load", {}, o.seed, {}};
                row.result.outcome = Outcome::Fail;
                row.result.detail = problem;
                rows.push_back(row);
                continue;
            }
            for (const auto& check : validate::allChecks()) {
                if (!wanted(check.name)) continue;
                // A per-library check runs once, on the first class, renamed to the file stem so
                // the row names the file.
                if (check.perLibrary) {
                    validate::Target t = targets.front();
                    t.name = library.stem().string();
                    jobs.emplace_back(t, &check);
                } else {
                    for (const auto& t : targets)
                        jobs.emplace_back(t, &check);
                }
            }
        }
    }
    // Printed only for the table, so --json output stays one parseable document.
    if (!o.json)
        std::cout << "modhost validate: seed " << o.seed << " (reproduce with --seed " << o.seed
                  << ")\n";
    for (const auto& [target, check] : jobs) {
        Row row{target.name, check->name, runCheck(*check, target, params, o.timeout), o.seed, {}};
        // Only failures get replay files, and none during a replay.
        if (row.result.outcome == Outcome::Fail && !o.replayDir.empty())
            row.replayFile = writeReplay(o, target, check->name, o.seed);
        rows.push_back(std::move(row));
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    report(o, rows, seconds);
    bool failed = std::any_of(rows.begin(), rows.end(),
                              [](const Row& r) { return r.result.outcome == Outcome::Fail; });
    return failed ? 1 : 0;
}

} // namespace

// The options live in a shared_ptr because CLI11 fills them while parsing and the callback reads
// them later.
void addValidateCommand(CLI::App& app) {
    auto options = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand("validate", "Check module libraries in separate processes");
    cmd->add_option("libraries", options->libraries, "Library names or paths");
    cmd->add_flag("--all", options->all, "Check every library in the plug-in folder");
    cmd->add_option("--seed", options->seed,
                    "Seed of every generated input (default " + std::to_string(kDefaultSeed) + ")");
    cmd->add_flag("--only-failed", options->onlyFailed, "List only failed checks");
    cmd->add_flag("--json", options->json, "Report as JSON");
    cmd->add_flag("--full", options->full, "Run the whole grid (slow)");
    cmd->add_option("--replay", options->replay, "Run again the check a failure file describes");
    cmd->add_option("--plugins", options->pluginDir, "Plug-in folder");
    cmd->add_option("--replay-dir", options->replayDir, "Where failures are written for --replay");
    // The each callback marks that --timeout was given, so run keeps it over a replay's stored
    // timeout.
    cmd->add_option("--timeout", options->timeout,
                    "Seconds one check may take before it counts as hung (a replay keeps its own)")
        ->check(finiteIn(0.001, 86400.0))
        ->each([options](const std::string&) { options->timeoutGiven = true; });
    cmd->add_option("--check", options->only,
                    "Run only these checks (load, lifecycle, grid, fuzz-range, "
                    "fuzz-wild, determinism, denormal, realtime)");
    // A non-zero status leaves as CLI::RuntimeError, which carries it as the process exit code.
    cmd->callback([options] {
        int status = run(*options);
        if (status != 0) throw CLI::RuntimeError(status);
    });
}
