// The HTTP exchange against a real local service: what the server receives,
// what the caller gets back, and the limits every exchange keeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/crypto_support.h"
#include "crypto/local_service.h"
#include "crypto/revocation/http_exchange.h"

namespace {

using namespace cryptotest;
using qstest::LocalService;

struct Posted {
    const char *name;
    int kind;
    const char *mode;
    bool via_proxy;
    const char *content_type, *accept;
    long status;
    std::string reply;
};

TEST(HttpExchange, RequestAsReceivedAndReplyAsSent) {
    const std::string html = "<html><body>Internal Server Error</body></html>";
    const Posted cases[] = {
        {"timestamp, HTML with 500", 0, "html500", false, "application/timestamp-query",
         "application/timestamp-reply", 500, html},
        {"OCSP, empty body", 1, "empty", false, "application/ocsp-request", "application/ocsp-response", 200, ""},
        {"timestamp through a proxy", 0, "html500", true, "application/timestamp-query",
         "application/timestamp-reply", 500, html},
    };
    const char raw[] = "\x30\x03\x02\x01\x00 binary \x00 body";
    const std::string body(raw, sizeof raw - 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LocalService server(c.mode);
        std::unique_ptr<LocalService> proxy;
        Config config = pkcs12_config();
        if (c.via_proxy) {
            proxy = std::make_unique<LocalService>("proxy");
            set(config->proxyhost, "127.0.0.1:" + std::to_string(proxy->port()));
        }
        unsigned char *response = nullptr;
        long length = -1;
        ASSERT_EQ(handle_http_request(config.get(), server.url().c_str(),
                                      reinterpret_cast<const unsigned char *>(body.data()),
                                      static_cast<long>(body.size()), c.kind, &response, &length),
                  0)
            << message();
        EXPECT_EQ(std::string(reinterpret_cast<char *>(response), static_cast<std::size_t>(length)), c.reply);
        std::free(response);

        // What the client sent, as the first hop received it.
        const LocalService &hop = c.via_proxy ? *proxy : server;
        const auto requests = hop.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(server.requests().size(), 1u);
        std::vector<std::string> names;
        for (const auto &h : requests[0].headers)
            if (h.first != "Host" && h.first != "Content-Length" && h.first != "Proxy-Connection")
                names.push_back(h.first);
        EXPECT_EQ(names, (std::vector<std::string>{"User-Agent", "Pragma", "Content-Type", "Accept"}));
        EXPECT_EQ(requests[0].header("User-Agent"), "Quillseal v2.7.1");
        EXPECT_EQ(requests[0].header("Pragma"), "no-cache");
        EXPECT_EQ(requests[0].header("Content-Type"), c.content_type);
        EXPECT_EQ(requests[0].header("Accept"), c.accept);
        EXPECT_EQ(hop.last_body(), body);
        EXPECT_EQ(server.last_body(), body);
        if (c.via_proxy) {
            // The proxy was asked for the server's URL; the default protocol word is left in the record.
            EXPECT_EQ(requests[0].path, server.url());
            EXPECT_STREQ(config->proxyprotocol, "http");
        }
    }
}

TEST(HttpExchange, ResponseBodyIsCapped) {
    constexpr int kSize = 1 << 20;
    for (const char *mode : {"big", "unsized"}) {
        SCOPED_TRACE(mode);
        LocalService server(mode, {"--size", std::to_string(kSize)});
        qs::HttpRequest request;
        request.url = server.url();
        qs::HttpReply reply;
        qs::HttpLimits small;
        small.max_body = 64 * 1024;
        message();
        EXPECT_EQ(qs::http_exchange(request, small, reply), -1);
        EXPECT_EQ(message(), "The response is larger than 65536 bytes [URL: " + server.url() + "]");
        // The same body within the default cap.
        EXPECT_EQ(qs::http_exchange(request, qs::HttpLimits{}, reply), 0) << message();
        EXPECT_EQ(reply.body.size(), static_cast<std::size_t>(kSize));
    }
}

TEST(HttpExchange, CaBundleAndCredentialsOnlyForTimestamps) {
    struct Case {
        const char *url;
        int kind;
        bool ca_file;
    } cases[] = {
        {"https://tsa.test/ts", 0, true},
        {"http://tsa.test/https/ts", 0, true},  // "https" anywhere in the URL counts
        {"http://tsa.test/ts", 0, false},
        {"https://ocsp.test/", 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        Config config = pkcs12_config();
        set(config->tsacert, "/pem/tsa-ca.pem");
        set(config->tsauser, "user");
        set(config->tsapasswd, "secret");
        const auto request = qs::http_request_of_kind(*config, c.url, static_cast<qs::HttpKind>(c.kind), nullptr, 0);
        EXPECT_EQ(request.ca_file, c.ca_file ? "/pem/tsa-ca.pem" : "");
        EXPECT_EQ(request.credentials, c.kind == 0 ? "user:secret" : "");
    }
    EXPECT_EQ(qs::shown_url("https://user:secret@tsa.test:8080/ts?x=@"), "https://tsa.test:8080/ts?x=@");
}

}  // namespace
