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

struct ShareCleanup {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};

// What the share's lock callbacks saw: each call's data kind and pointer.
struct Locks {
    int locked = 0;
    int unlocked = 0;
    void* lastPointer = nullptr;
};

void lock(CURL*, curl_lock_data, curl_lock_access, void* user) {
    auto* locks = static_cast<Locks*>(user);
    ++locks->locked;
    locks->lastPointer = user;
}

void unlock(CURL*, curl_lock_data, void* user) {
    ++static_cast<Locks*>(user)->unlocked;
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

TEST(CurlLibrary, ForwardsEveryKindOfShareArgument) {
    ASSERT_TRUE(zubrik::loadCurl());
    const std::unique_ptr<CURLSH, ShareCleanup> share(curl_share_init());
    ASSERT_NE(share, nullptr);
    // A kind of data libcurl shares, and one it does not know.
    EXPECT_EQ(curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION),
              CURLSHE_OK);
    EXPECT_EQ(curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_LAST),
              CURLSHE_BAD_OPTION);
    // The callbacks and their pointer come back whole once a handle takes
    // the share, which libcurl does under the share's own lock.
    Locks locks;
    EXPECT_EQ(curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &lock), CURLSHE_OK);
    EXPECT_EQ(curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &unlock), CURLSHE_OK);
    EXPECT_EQ(curl_share_setopt(share.get(), CURLSHOPT_USERDATA, &locks), CURLSHE_OK);
    {
        const std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
        ASSERT_NE(easy, nullptr);
        EXPECT_EQ(curl_easy_setopt(easy.get(), CURLOPT_SHARE, share.get()), CURLE_OK);
        EXPECT_GE(locks.locked, 1);
        EXPECT_EQ(locks.unlocked, locks.locked);
        EXPECT_EQ(locks.lastPointer, &locks);
        // In use: it cannot go while a handle holds it.
        EXPECT_EQ(curl_share_cleanup(share.get()), CURLSHE_IN_USE);
    }
}
