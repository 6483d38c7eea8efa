#include "async/resolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/detail/completion.h"
#include "async/errors.h"

namespace fernquill::async {

struct Resolver::Pool {
  using LookupCompletion = detail::Completion<std::exception_ptr, Endpoints>;
  struct Job {
    std::string host;
    std::uint16_t port = 0;
    LookupCompletion completion;
  };

  Pool(LookupFunction f, std::size_t limit) : lookup(std::move(f)), queue_limit(limit) {}

  const LookupFunction lookup;
  const std::size_t queue_limit;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::uint64_t next_id = 1;
  // Every lookup whose caller still waits, queued or running, by id.
  std::map<std::uint64_t, Job> pending;
  // Ids of the lookups that wait for a worker, oldest first.
  std::deque<std::uint64_t> queue;

  static void submit(const std::shared_ptr<Pool>& self, std::string host, std::uint16_t port,
                     LookupCompletion completion) {
    std::exception_ptr refused;
    {
      std::lock_guard lock(self->mutex);
      if (self->stopping) {
        refused = std::make_exception_ptr(cancelled_error());
      } else if (self->queue.size() >= self->queue_limit) {
        refused = std::make_exception_ptr(
            base::Error("too many name lookups are waiting", base::ErrorKind::would_block));
      } else {
        const std::uint64_t id = self->next_id++;
        auto slot = completion.slot();
        if (slot.is_connected()) slot.template emplace<detail::CancelWaiter<Pool>>(self, id);
        self->pending.emplace(id, Job{std::move(host), port, std::move(completion)});
        self->queue.push_back(id);
      }
    }
    if (refused) {
      completion.post(refused, Endpoints{});
    } else {
      self->wake.notify_one();
    }
  }

  // The caller stopped waiting: forget its lookup (its answer, if it comes,
  // is discarded) and take it off the queue if no worker has it yet.
  static void cancel(const std::shared_ptr<Pool>& self, std::uint64_t id) {
    LookupCompletion completion;
    {
      std::lock_guard lock(self->mutex);
      auto it = self->pending.find(id);
      if (it == self->pending.end()) return;
      completion = std::move(it->second.completion);
      self->pending.erase(it);
      std::erase(self->queue, id);
    }
    completion.post(std::make_exception_ptr(cancelled_error()), Endpoints{});
  }

  static void work(const std::shared_ptr<Pool>& self) {
    std::unique_lock lock(self->mutex);
    for (;;) {
      self->wake.wait(lock, [&] { return self->stopping || !self->queue.empty(); });
      if (self->stopping) return;
      const std::uint64_t id = self->queue.front();
      self->queue.pop_front();
      auto job = self->pending.find(id);
      if (job == self->pending.end()) continue;
      const std::string host = job->second.host;
      const std::uint16_t port = job->second.port;
      lock.unlock();

      Endpoints endpoints;
      std::exception_ptr error;
      try {
        endpoints = self->lookup(host, port);
      } catch (const base::Error&) {
        error = std::current_exception();
      } catch (const std::exception& e) {
        error = std::make_exception_ptr(base::Error(e.what()));
      } catch (...) {
        error = std::make_exception_ptr(base::Error("name lookup failed"));
      }

      lock.lock();
      auto waiting = self->pending.find(id);
      if (waiting == self->pending.end()) continue;  // nobody waits any more
      LookupCompletion completion = std::move(waiting->second.completion);
      self->pending.erase(waiting);
      lock.unlock();
      completion.post(error, std::move(endpoints));
      lock.lock();
    }
  }

  static boost::asio::awaitable<Endpoints> lookup_once(std::shared_ptr<Pool> self, std::string host,
                                                       std::uint16_t port) {
    constexpr auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
    auto [error, endpoints] = co_await boost::asio::async_initiate<decltype(token), void(std::exception_ptr, Endpoints)>(
        [&](auto handler) { submit(self, std::move(host), port, LookupCompletion(std::move(handler))); }, token);
    if (error) std::rethrow_exception(error);
    co_return std::move(endpoints);
  }

  static boost::asio::awaitable<Endpoints> resolve(std::shared_ptr<Pool> self, std::string host, std::uint16_t port,
                                                   Duration limit) {
    boost::system::error_code not_literal;
    const auto address = boost::asio::ip::make_address(host, not_literal);
    if (!not_literal) co_return Endpoints{{address, port}};
    co_return co_await with_timeout(lookup_once(std::move(self), std::move(host), port), limit);
  }
};

Resolver::Resolver(ResolverOptions options) {
  LookupFunction lookup = options.lookup ? std::move(options.lookup) : LookupFunction(&Resolver::system_lookup);
  pool_ = std::make_shared<Pool>(std::move(lookup), options.queue_limit);
  const std::size_t threads = options.threads > 0 ? options.threads : 1;
  // Workers share the pool and are detached: a hung lookup must never hold
  // up the destruction of the resolver.
  for (std::size_t i = 0; i < threads; ++i) std::thread([pool = pool_] { Pool::work(pool); }).detach();
}

Resolver::~Resolver() {
  std::map<std::uint64_t, Pool::Job> abandoned;
  {
    std::lock_guard lock(pool_->mutex);
    pool_->stopping = true;
    abandoned.swap(pool_->pending);
    pool_->queue.clear();
  }
  pool_->wake.notify_all();
  for (auto& [id, job] : abandoned) job.completion.post(std::make_exception_ptr(cancelled_error()), Endpoints{});
}

boost::asio::awaitable<Endpoints> Resolver::resolve(std::string host, std::uint16_t port, Duration limit) {
  return Pool::resolve(pool_, std::move(host), port, limit);
}

Endpoints Resolver::system_lookup(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  const std::string service = std::to_string(port);
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc == EAI_SYSTEM) throw base::Error::from_errno(errno);
  if (rc != 0) {
    const bool unknown = rc == EAI_NONAME || rc == EAI_NODATA;
    throw base::Error(::gai_strerror(rc), unknown ? base::ErrorKind::not_found : base::ErrorKind::other);
  }
  Endpoints endpoints;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    boost::asio::ip::tcp::endpoint endpoint;
    if (entry->ai_addrlen > endpoint.capacity()) continue;
    std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
    endpoint.resize(entry->ai_addrlen);
    endpoints.push_back(endpoint);
  }
  ::freeaddrinfo(found);
  if (endpoints.empty()) throw base::Error("no addresses found", base::ErrorKind::not_found);
  return endpoints;
}

}  // namespace fernquill::async
