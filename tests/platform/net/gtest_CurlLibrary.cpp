// libcurl reached through the loader: each kind of option argument and of
// information arrives whole (a wrong kind would reach libcurl as garbage).
#include "platform/net/CurlLibrary.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

} // namespace

TEST(CurlLibrary, ForwardsEveryKindOfArgument) {
    ASSERT_TRUE(zubrik::loadCurl());
    const std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    ASSERT_NE(easy, nullptr);
    EXPECT_EQ(curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(easy.get(), CURLOPT_URL, "http://127.0.0.1:9/"), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &discard), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(easy.get(), CURLOPT_MAX_RECV_SPEED_LARGE, curl_off_t{1} << 40),
              CURLE_OK);
    // A long libcurl refuses, and a pointer that comes back as it went.
    EXPECT_NE(curl_easy_setopt(easy.get(), CURLOPT_HTTP_VERSION, 999L), CURLE_OK);
    int marker = 0;
    EXPECT_EQ(curl_easy_setopt(easy.get(), CURLOPT_PRIVATE, &marker), CURLE_OK);
    void* back = nullptr;
    EXPECT_EQ(curl_easy_getinfo(easy.get(), CURLINFO_PRIVATE, &back), CURLE_OK);
    EXPECT_EQ(back, &marker);
    EXPECT_STRNE(curl_easy_strerror(CURLE_COULDNT_CONNECT), "");

    const std::unique_ptr<CURLM, MultiCleanup> multi(curl_multi_init());
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(curl_multi_setopt(multi.get(), CURLMOPT_PIPELINING, long{CURLPIPE_NOTHING}),
              CURLM_OK);
    EXPECT_EQ(curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, 4L), CURLM_OK);
}
