/*
 * Runs a umockdev test bed on a thread of its own and hands other threads a way to execute calls
 * there. The constructor returns only when the bed exists, and the destructor stops the loop and
 * joins the thread before it frees the loop and its context. Separate helpers restart the program
 * with the preload library in its environment.
 */
#include "usb_testbed.h"

#include <umockdev.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <unistd.h>
#include <memory>

namespace lumeport::sim {

namespace {

gboolean runCall(gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
    // Makes the source fire once; GLib then frees the function object through deleteCall().
    return G_SOURCE_REMOVE;
}

void deleteCall(gpointer data) { delete static_cast<std::function<void()>*>(data); }

} // namespace

UsbTestbed::UsbTestbed()
{
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<void> started;
    thread_ = std::thread([this, &started] {
        g_main_context_push_thread_default(context_);
        // The bed is made on this thread so that the ioctl sockets it
        // creates are served by this thread's main context.
        testbed_ = umockdev_testbed_new();
        gchar* root = umockdev_testbed_get_root_dir(testbed_);
        rootDir_ = root;
        g_free(root);
        started.set_value();
        g_main_loop_run(loop_);
        g_object_unref(testbed_);
        testbed_ = nullptr;
        // Dispatches what is still queued without blocking; a call that runs this late finds
        // testbed() null.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
    });
    // Until this returns, testbed_ and rootDir_ may be unset, and the thread still uses the local
    // promise.
    started.get_future().wait();
}

UsbTestbed::~UsbTestbed()
{
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void UsbTestbed::post(std::function<void()> call)
{
    // GLib runs the call at once if the calling thread already owns the context; otherwise it
    // queues it.
    g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, runCall, new std::function<void()>(std::move(call)),
                               deleteCall);
}

void UsbTestbed::run(const std::function<void()>& call)
{
    // Waiting here for the loop thread from the loop thread itself would never end.
    if (thread_.get_id() == std::this_thread::get_id()) {
        call();
        return;
    }
    // Shared, so that the promise outlives set_value() even if the waiting thread wakes and
    // returns first. The call itself can be captured by reference because run() waits for it.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post([&call, done] {
        call();
        done->set_value();
    });
    finished.wait();
}

const char* umockdevPreloadLibrary() { return "libumockdev-preload.so.0"; }

bool restartUnderUmockdevPreload(char** argv)
{
    const char* loaded = std::getenv("LD_PRELOAD");
    // The restarted process finds its own setting here and returns, which ends the recursion.
    if (loaded && std::strstr(loaded, "libumockdev-preload"))
        return true;
    std::string preload = umockdevPreloadLibrary();
    // Libraries that were already preloaded stay, and stay in front.
    if (loaded && *loaded)
        preload = std::string(loaded) + ":" + preload;
    setenv("LD_PRELOAD", preload.c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime then no longer comes first among the loaded
    // libraries, which is harmless for an interposer that only forwards.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0").c_str(),
           1);
#endif
    // Returns only on failure; on success the new image starts from main() with the same
    // arguments.
    execv("/proc/self/exe", argv);
    return false;
}

} // namespace lumeport::sim
