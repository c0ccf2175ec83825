// SPDX-License-Identifier: MIT
#include "exporter/ExporterPages.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// A text as HTML shows it: the five characters with a meaning there escaped.
std::string HtmlText(std::string_view text) {
    // Each character is looked at once and replacements go to a separate string, so the & of an
    // added entity is not escaped again: AT&T becomes AT&amp;T. Both quote marks are covered
    // because link() puts the result inside a quoted attribute.
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

// Builds the page in one string: the fixed head with its links, then a row for each probe in the
// order Recent() gives them, then the closing part. With no recent probe the table keeps just its
// heading row.
THttpReply TExporterPages::Index() const {
    // Each page's link: its path under the prefix, shown as the link goes.
    const auto link = [this](std::string_view path, std::string_view shown = {}) {
        const std::string href = HtmlText(linkPrefix_ + std::string(path));
        // A given `shown` goes in as it is, so the caller escapes whatever in it is not fixed
        // text; without one, the escaped href doubles as the label. With the prefix "/ostrevan",
        // "/metrics" links to and reads "/ostrevan/metrics".
        return "<a href=\"" + href + "\">" + (shown.empty() ? href : std::string(shown)) + "</a>";
    };
    THttpReply reply;
    reply.ContentType = "text/html; charset=utf-8";
    reply.Body =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\">"
        "<title>Ostrevan exporter</title></head>\n<body>\n<h1>Ostrevan exporter</h1>\n"
        "<p>Game servers' state over Valve's server query protocol, for Prometheus.</p>\n<ul>\n"
        "<li>" +
        link("/metrics") +
        ": the exporter's own metrics and its targets file's servers</li>\n"
        "<li>" +
        link("/probe?target=127.0.0.1:27015", HtmlText(linkPrefix_) + "/probe?target=HOST:PORT") +
        ": one server (within --allow); with &amp;debug=true, its log</li>\n"
        "<li>" +
        link("/config") +
        ": the modules of --config.file, as loaded</li>\n"
        "<li>" +
        link("/-/healthy") + ", " + link("/-/ready") +
        ": whether it runs and serves</li>\n</ul>\n"
        "<h2>Recent probes</h2>\n<table border=\"1\" cellpadding=\"3\">\n"
        "<tr><th>Target</th><th>Result</th><th>Duration (s)</th><th>Log</th></tr>\n";
    for (const TProbeHistory::TProbe& probe : history_.Recent()) {
        char seconds[32];
        // Six decimals, so 0.0123456 reads 0.012346; snprintf cuts a longer number to the buffer
        // instead of writing past it.
        std::snprintf(seconds, sizeof seconds, "%.6f", probe.DurationSeconds);
        // A silent game port's hint beside its result, as its log has it.
        std::string result = HtmlText(probe.Result);
        // The hint is escaped on its own and joined afterwards: escaping the joined text would
        // show the line break's tag as words.
        if (!probe.Hint.empty()) {
            result += "<br>" + HtmlText(probe.Hint);
        }
        // The id is written in decimal, the form Logs() reads back.
        reply.Body += "<tr><td>" + HtmlText(probe.Target) + "</td><td>" + result + "</td><td>" +
                      seconds + "</td><td>" + link("/logs?id=" + std::to_string(probe.Id), "log") +
                      "</td></tr>\n";
    }
    reply.Body += "</table>\n</body>\n</html>\n";
    return reply;
}

THttpReply TExporterPages::Logs(std::optional<std::string_view> id) const {
    std::uint64_t number = 0;
    // The number must take up the whole text: "12x" stops at the x and "-1" at its sign, so both
    // get 400. Empty text is tested first because from_chars would stop at its end at once and
    // pass for a complete read.
    if (!id || id->empty() ||
        std::from_chars(id->data(), id->data() + id->size(), number).ptr !=
            id->data() + id->size()) {
        return PlainReply(
            400, "/logs needs ?id=N, the number of a recent probe (see " + linkPrefix_ + "/)");
    }
    const std::optional<std::string> log = history_.Log(number);
    // Only an absent log gives 404; one that is kept but empty is still served.
    if (!log) {
        // Past the check above, `id` holds nothing but digits, so it can be repeated in the
        // message.
        return PlainReply(404, "no recent probe " + std::string(*id) + ": only the last " +
                                   std::to_string(history_.Kept()) + " are kept");
    }
    THttpReply reply;
    reply.Body = *log;
    return reply;
}

THttpReply TExporterPages::Config(const std::shared_ptr<const TProbeModules>& modules) {
    THttpReply reply;
    reply.ContentType = "text/plain; charset=utf-8";
    // Without modules the text is a comment line and an empty map, so the page still parses as
    // YAML.
    reply.Body =
        modules ? modules->Text : "# no --config.file: /probe knows no modules\nmodules: {}\n";
    return reply;
}
