#include "zvd_diskIo.h"
#include "zvd_fileUtils.h"
#include "zvd_pieceHashes.h"
#include <zovix2/zv_debug.h>
#include <libtorrent/disk_buffer_holder.hpp>
#include <libtorrent/disk_observer.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/performance_counters.hpp>
#include <libtorrent/settings_pack.hpp>
#include <boost/asio/post.hpp>
#include <algorithm>
#include <string.h>

namespace lt = libtorrent;

void ZvdDiskRegistry::add(const lt::sha1_hash &infoHash, const Entry &e)
{
  std::lock_guard<std::mutex> g(mutex);
  entries[infoHash] = e;
}

void ZvdDiskRegistry::remove(const lt::sha1_hash &infoHash)
{
  std::lock_guard<std::mutex> g(mutex);
  entries.erase(infoHash);
}

bool ZvdDiskRegistry::find(const lt::sha1_hash &infoHash, Entry &out) const
{
  std::lock_guard<std::mutex> g(mutex);
  auto it = entries.find(infoHash);
  if (it == entries.end())
    return false;
  out = it->second;
  return true;
}

namespace
{
// Bytes of block copies held (queued or being written) beyond which
// libtorrent stops reading sockets until the observer's call; libtorrent's `max_queued_disk_bytes` when it is
// larger. Reading starts again once they fall to half of it.
constexpr int64_t HELD_BYTES_FLOOR = 4 << 20;
// Finished handlers a worker hands over at most at once.
constexpr size_t HANDLER_BATCH = 64;

// libtorrent 2.0.8's HTTP seed connection can call async_write with a request that refers into a node of its
// own queue of requests which it freed just before the call (seen under AddressSanitizer: the freed block is
// one 504-byte node of that queue). The request is copied once, here, outside AddressSanitizer's checks, which
// would otherwise end the process on libtorrent's fault, and only the copy is used after.
__attribute__((noinline, no_sanitize("address"))) lt::peer_request zvd_copy_request(const lt::peer_request &r)
{
  return lt::peer_request{r.piece, r.start, r.length};
}

class ZvdDiskIo final : public lt::disk_interface, public lt::buffer_allocator_interface
{
public:
  ZvdDiskIo(lt::io_context &ioc, const lt::settings_interface &settings, std::shared_ptr<ZvdDiskRegistry> registry,
    int threads) :
    ioc(ioc), settings(settings), registry(std::move(registry))
  {
    slots = uint32_t(std::max(0, settings.get_int(lt::settings_pack::file_pool_size)));
    readLimit();
    queues.resize(size_t(std::max(1, threads)));
    wakeups = std::vector<std::condition_variable>(queues.size());
    for (size_t i = 0; i < queues.size(); ++i)
      workers.emplace_back([this, i] { run(i); });
  }
  ~ZvdDiskIo() override { abort(true); }

  lt::storage_holder new_torrent(const lt::storage_params &p, const std::shared_ptr<void> &) override
  {
    Torrent t;
    t.files = &p.files;
    ZvdDiskRegistry::Entry e;
    if (!registry->find(p.info_hash, e) || !e.disk)
      ZvDebug::out("No storage registered for torrent %s", zvd_hex_string(zv::bytes(p.info_hash.data(), p.info_hash.data() + 20)).c_str());
    else if (!e.disk->init(slots, p.files, e.events))
      ZvDebug::out("Storage refused the torrent layout");
    else
    {
      t.disk = e.disk;
      t.resume = std::move(e.resume);
      t.resumeLoaded = e.resumeLoaded;
      t.checkGate = std::move(e.checkGate);
    }
    std::lock_guard<std::mutex> g(torrentsMutex);
    size_t idx = 0;
    while (idx < torrents.size() && torrents[idx].used)
      ++idx;
    if (idx == torrents.size())
      torrents.emplace_back();
    t.used = true;
    torrents[idx] = std::move(t);
    return lt::storage_holder(lt::storage_index_t(int(idx)), *this);
  }

  void remove_torrent(lt::storage_index_t idx) override
  {
    std::lock_guard<std::mutex> g(torrentsMutex);
    if (size_t(int(idx)) < torrents.size())
      torrents[size_t(int(idx))] = Torrent();
  }

  void async_read(lt::storage_index_t idx, const lt::peer_request &r,
    std::function<void(lt::disk_buffer_holder, const lt::storage_error &)> handler, lt::disk_job_flags_t) override
  {
    LtDisk *disk = diskOf(idx);
    queue(int(r.piece), [this, disk, r, handler = std::move(handler)] {
      char *buf = new char[size_t(std::max(0, r.length))];
      lt::storage_error err;
      if (!disk)
        err = noStorage(lt::operation_t::partfile_read);
      else
      {
        lt::span<char> b(buf, r.length);
        disk->readv({&b, 1}, int(r.piece), r.start, err);
      }
      lt::disk_buffer_holder holder(*this, buf, r.length);
      post([handler, h = std::make_shared<lt::disk_buffer_holder>(std::move(holder)), err]() mutable {
        handler(std::move(*h), err);
      });
    });
  }

  bool async_write(lt::storage_index_t idx, const lt::peer_request &request, const char *buf,
    std::shared_ptr<lt::disk_observer> o, std::function<void(const lt::storage_error &)> handler,
    lt::disk_job_flags_t) override
  {
    const lt::peer_request r = zvd_copy_request(request);
    LtDisk *disk;
    std::shared_ptr<ZvdPieceHashes> hashes;
    torrentOf(idx, disk, hashes);
    // The one copy of the block: libtorrent's buffer is its own again when this returns.
    const size_t length = size_t(std::max(0, r.length));
    std::shared_ptr<char[]> data = std::make_shared_for_overwrite<char[]>(length);
    memcpy(data.get(), buf, length);
    const bool full = hold(length, o);
    queue(int(r.piece), [this, disk, hashes, r, data, handler = std::move(handler)]() mutable {
      lt::storage_error err;
      if (!disk)
        err = noStorage(lt::operation_t::partfile_write);
      else
      {
        lt::span<char const> b(data.get(), r.length);
        if (disk->writev({&b, 1}, int(r.piece), r.start, err) < 0)
          hashes->drop(int(r.piece));
        else
        {
          // Bytes of the block beyond its file's end are not stored and read back as zeros.
          const int64_t fileBytes = disk->pieceFileBytes(int(r.piece));
          const int64_t stored = std::clamp<int64_t>(fileBytes - r.start, 0, r.length);
          hashes->written(int(r.piece), r.start, data.get(), size_t(stored), size_t(r.length));
        }
      }
      // Freed once written: a copy kept until its handler ran would stay held while the network thread
      // reads on past the bound.
      data.reset();
      release(size_t(std::max(0, r.length)));
      post([handler = std::move(handler), err] { handler(err); });
    });
    return full;
  }

  void async_hash(lt::storage_index_t idx, lt::piece_index_t piece, lt::span<lt::sha256_hash>, lt::disk_job_flags_t,
    std::function<void(lt::piece_index_t, const lt::sha1_hash &, const lt::storage_error &)> handler) override
  {
    LtDisk *disk;
    std::shared_ptr<ZvdPieceHashes> hashes;
    torrentOf(idx, disk, hashes);
    const int size = pieceSize(idx, piece);
    queue(int(piece), [this, disk, hashes, piece, size, handler = std::move(handler)] {
      lt::storage_error err;
      lt::sha1_hash hash;
      if (!disk)
        err = noStorage(lt::operation_t::partfile_read);
      else
      {
        // A piece written in order was hashed as it came; any other is read back from its file (its writes
        // reached the kernel as they were made).
        if (!hashes->finish(int(piece), size, int(disk->pieceFileBytes(int(piece))), hash))
        {
          std::vector<char> buf(size_t(std::max(0, size)));
          lt::span<char> b(buf.data(), buf.size());
          if (disk->readv({&b, 1}, int(piece), 0, err) >= 0)
          {
            const zv::bytes h = zvd_sha1(buf.data(), buf.size());
            hash.assign(h.data());
          }
        }
      }
      post([handler, piece, hash, err] { handler(piece, hash, err); });
    });
  }

  void async_hash2(lt::storage_index_t, lt::piece_index_t piece, int, lt::disk_job_flags_t,
    std::function<void(lt::piece_index_t, const lt::sha256_hash &, const lt::storage_error &)> handler) override
  {
    // Manifests make v1 torrents only.
    post([handler, piece] {
      handler(piece, lt::sha256_hash(), lt::storage_error(lt::error_code(ENOTSUP, lt::system_category())));
    });
  }

  void async_move_storage(lt::storage_index_t, std::string p, lt::move_flags_t,
    std::function<void(lt::status_t, const std::string &, const lt::storage_error &)> handler) override
  {
    post([handler, p] { handler(lt::status_t::no_error, p, lt::storage_error()); });
  }

  void async_release_files(lt::storage_index_t idx, std::function<void()> handler) override { closeThen(idx, handler); }
  void async_stop_torrent(lt::storage_index_t idx, std::function<void()> handler) override { closeThen(idx, handler); }

  void async_check_files(lt::storage_index_t idx, const lt::add_torrent_params *,
    lt::aux::vector<std::string, lt::file_index_t>,
    std::function<void(lt::status_t, const lt::storage_error &)> handler) override
  {
    LtDisk *disk = diskOf(idx);
    zv::bytes resume;
    bool loaded = false;
    std::shared_ptr<ZvdCheckGate> gate;
    {
      std::lock_guard<std::mutex> g(torrentsMutex);
      if (size_t(int(idx)) < torrents.size())
      {
        resume.swap(torrents[size_t(int(idx))].resume);
        loaded = torrents[size_t(int(idx))].resumeLoaded;
        gate = torrents[size_t(int(idx))].checkGate;
      }
    }
    barrier([this, disk, resume = std::move(resume), loaded, gate, handler = std::move(handler)] {
      lt::storage_error err;
      lt::status_t st = lt::status_t::no_error;
      if (!disk)
      {
        err = noStorage(lt::operation_t::check_resume);
        st = lt::status_t::fatal_disk_error;
      }
      else if (loaded)
        ZvDebug::out("Resume info already loaded by the storage");
      else if (!resume.empty())
      {
        lt::error_code ec;
        const lt::bdecode_node node = lt::bdecode(resume, ec);
        if (ec)
        {
          ZvDebug::out("Resume info is not bencoded: %s", ec.message().c_str());
          err = lt::storage_error(ec, lt::operation_t::check_resume);
          st = lt::status_t::need_full_check;
        }
        else if (!disk->verifyResume(node, err))
          st = lt::status_t::need_full_check;
      }
      else if (disk->anyFileExists())
        st = lt::status_t::need_full_check;
      auto deliver = [this, handler, st, err] { post([handler, st, err] { handler(st, err); }); };
      if (gate)
        gate->pass(std::move(deliver));
      else
        deliver();
    });
  }

  void async_rename_file(lt::storage_index_t, lt::file_index_t index, std::string name,
    std::function<void(const std::string &, lt::file_index_t, const lt::storage_error &)> handler) override
  {
    post([handler, index, name] { handler(name, index, lt::storage_error()); });
  }

  void async_delete_files(lt::storage_index_t, lt::remove_flags_t,
    std::function<void(const lt::storage_error &)> handler) override
  {
    post([handler] { handler(lt::storage_error()); });
  }

  void async_set_file_priority(lt::storage_index_t, lt::aux::vector<lt::download_priority_t, lt::file_index_t> prio,
    std::function<void(const lt::storage_error &, lt::aux::vector<lt::download_priority_t, lt::file_index_t>)> handler)
    override
  {
    post([handler, prio]() mutable { handler(lt::storage_error(), std::move(prio)); });
  }

  void async_clear_piece(lt::storage_index_t idx, lt::piece_index_t index,
    std::function<void(lt::piece_index_t)> handler) override
  {
    LtDisk *disk;
    std::shared_ptr<ZvdPieceHashes> hashes;
    torrentOf(idx, disk, hashes);
    // After the jobs of the piece queued before it: what they hashed is forgotten.
    queue(int(index), [this, hashes, index, handler = std::move(handler)] {
      hashes->forget(int(index));
      post([handler, index] { handler(index); });
    });
  }

  void update_stats_counters(lt::counters &) const override {}
  std::vector<lt::open_file_state> get_status(lt::storage_index_t) const override { return {}; }

  void abort(bool wait) override
  {
    // Jobs not started are dropped while the session still exists: their handlers hold its objects.
    std::vector<std::deque<Job>> dropped;
    {
      std::lock_guard<std::mutex> p(postMutex);
      std::lock_guard<std::mutex> g(mutex);
      stopping = true;
      dropped.swap(queues);
    }
    wakeAll();
    dropped.clear();
    // A check's result held by a gate is dropped like the jobs: once this returns, none reaches the session. A
    // download opens its gate before it could remove its torrent, so the registered torrents hold every gate
    // that may still hold a result.
    std::vector<std::shared_ptr<ZvdCheckGate>> held;
    {
      std::lock_guard<std::mutex> g(torrentsMutex);
      for (const Torrent &t : torrents)
        if (t.checkGate)
          held.push_back(t.checkGate);
    }
    for (const std::shared_ptr<ZvdCheckGate> &gate : held)
      gate->drop();
    if (wait)
      for (std::thread &t : workers)
        if (t.joinable())
          t.join();
  }

  void submit_jobs() override {}
  void settings_updated() override { readLimit(); }

  void free_disk_buffer(char *b) override { delete[] b; }

private:
  struct Torrent
  {
    bool used = false;
    LtDisk *disk = nullptr;
    const lt::file_storage *files = nullptr;
    zv::bytes resume;
    bool resumeLoaded = false;
    std::shared_ptr<ZvdCheckGate> checkGate;
    std::shared_ptr<ZvdPieceHashes> hashes = std::make_shared<ZvdPieceHashes>();
  };

  static lt::storage_error noStorage(lt::operation_t op)
  {
    return lt::storage_error(lt::error_code(ENOENT, lt::system_category()), op);
  }

  LtDisk *diskOf(lt::storage_index_t idx)
  {
    std::lock_guard<std::mutex> g(torrentsMutex);
    return size_t(int(idx)) < torrents.size() ? torrents[size_t(int(idx))].disk : nullptr;
  }

  // The storage and the running piece hashes of a torrent; an empty table for an unknown one.
  void torrentOf(lt::storage_index_t idx, LtDisk *&disk, std::shared_ptr<ZvdPieceHashes> &hashes)
  {
    std::lock_guard<std::mutex> g(torrentsMutex);
    const bool known = size_t(int(idx)) < torrents.size();
    disk = known ? torrents[size_t(int(idx))].disk : nullptr;
    hashes = known ? torrents[size_t(int(idx))].hashes : std::make_shared<ZvdPieceHashes>();
  }

  int pieceSize(lt::storage_index_t idx, lt::piece_index_t piece)
  {
    std::lock_guard<std::mutex> g(torrentsMutex);
    const Torrent *t = size_t(int(idx)) < torrents.size() ? &torrents[size_t(int(idx))] : nullptr;
    return t && t->files && int(piece) >= 0 && int(piece) < t->files->num_pieces() ? t->files->piece_size(piece) : 0;
  }

  void closeThen(lt::storage_index_t idx, std::function<void()> handler)
  {
    LtDisk *disk = diskOf(idx);
    barrier([this, disk, handler = std::move(handler)] {
      if (disk)
        disk->closeFiles();
      if (handler)
        post(handler);
    });
  }

  void readLimit()
  {
    const int64_t queued = settings.get_int(lt::settings_pack::max_queued_disk_bytes);
    std::lock_guard<std::mutex> g(heldMutex);
    heldLimit = std::max(HELD_BYTES_FLOOR, queued);
  }

  // A block copy of length bytes is taken: true when libtorrent must wait for the observer's call. The observer
  // is kept under the same lock as the count, so a release cannot pass it by.
  bool hold(size_t length, const std::shared_ptr<lt::disk_observer> &o)
  {
    std::lock_guard<std::mutex> g(heldMutex);
    held += int64_t(length);
    const bool full = held > heldLimit;
    if (full && o && std::none_of(observers.begin(), observers.end(), [&](const auto &w) { return w.lock() == o; }))
      observers.push_back(o);
    return full;
  }

  // A block copy is freed: the observers waiting are called once the bytes held fall to half the limit.
  void release(size_t length)
  {
    std::vector<std::weak_ptr<lt::disk_observer>> ready;
    {
      std::lock_guard<std::mutex> g(heldMutex);
      held -= int64_t(length);
      if (held <= heldLimit / 2)
        ready.swap(observers);
    }
    for (auto &w : ready)
      if (auto o = w.lock())
        post([o] { o->on_disk(); });
  }

  // After abort a handler is dropped here, while the session still exists: one left in its io_context would be
  // destroyed only with it, after the objects it holds.
  // On a worker the handler joins the worker's batch, handed over once its queue runs dry (or the batch is
  // long): one hand-over to the network thread for many blocks, the handlers in the order of their jobs.
  template <typename F>
  void post(F &&f)
  {
    if (batch)
    {
      batch->emplace_back(std::forward<F>(f));
      if (batch->size() >= HANDLER_BATCH)
        flushBatch();
      return;
    }
    std::lock_guard<std::mutex> g(postMutex);
    if (!stopping)
      boost::asio::post(ioc, std::forward<F>(f));
  }

  void flushBatch()
  {
    if (!batch || batch->empty())
      return;
    std::vector<std::function<void()>> handlers;
    handlers.swap(*batch);
    std::lock_guard<std::mutex> g(postMutex);
    if (!stopping)
      boost::asio::post(ioc, [handlers = std::move(handlers)] {
        for (const std::function<void()> &h : handlers)
          h();
      });
  }

  // Jobs of one piece go to one worker, in order (a hash follows the writes of its piece); a barrier runs once
  // every worker has reached it, after all jobs queued before it and before any queued after it.
  struct Barrier
  {
    std::function<void()> run;
    size_t waiting = 0;
    bool done = false;
  };
  struct Job
  {
    std::function<void()> run;
    std::shared_ptr<Barrier> barrier;
  };

  void queue(int piece, std::function<void()> job)
  {
    std::condition_variable *waker;
    {
      std::lock_guard<std::mutex> g(mutex);
      if (queues.empty())
        return;
      const size_t w = size_t(std::max(0, piece)) % queues.size();
      queues[w].push_back({std::move(job), nullptr});
      waker = &wakeups[w];
    }
    waker->notify_one();
  }

  void wakeAll()
  {
    for (std::condition_variable &c : wakeups)
      c.notify_all();
  }

  void barrier(std::function<void()> job)
  {
    {
      std::lock_guard<std::mutex> g(mutex);
      if (queues.empty())
        return;
      auto b = std::make_shared<Barrier>();
      b->run = std::move(job);
      b->waiting = queues.size();
      for (std::deque<Job> &q : queues)
        q.push_back({nullptr, b});
    }
    wakeAll();
  }

  void run(size_t worker)
  {
    std::vector<std::function<void()>> handlers;
    batch = &handlers;
    for (;;)
    {
      Job job;
      {
        std::unique_lock<std::mutex> g(mutex);
        // What this worker finished is handed over before it waits and before it reaches a barrier, so that
        // the handlers of the jobs before a barrier come before the barrier's.
        while (!stopping && !handlers.empty() && (queues[worker].empty() || queues[worker].front().barrier))
        {
          g.unlock();
          flushBatch();
          g.lock();
        }
        wakeups[worker].wait(g, [&] { return stopping || !queues[worker].empty(); });
        if (stopping)
          return;
        job = std::move(queues[worker].front());
        queues[worker].pop_front();
        if (job.barrier && --job.barrier->waiting > 0)
        {
          // The last worker to reach it runs it; this one goes on after that.
          wakeups[worker].wait(g, [&] { return stopping || job.barrier->done; });
          if (stopping)
            return;
          continue;
        }
      }
      if (job.barrier)
      {
        job.barrier->run();
        flushBatch();
        {
          std::lock_guard<std::mutex> g(mutex);
          job.barrier->done = true;
        }
        wakeAll();
      }
      else
        job.run();
    }
  }

  lt::io_context &ioc;
  const lt::settings_interface &settings; // the session's, which outlives its disk I/O
  std::shared_ptr<ZvdDiskRegistry> registry;
  uint32_t slots = 0;
  std::mutex mutex; // the queues, the barriers and stopping
  std::vector<std::condition_variable> wakeups; // one per worker
  std::vector<std::deque<Job>> queues;          // one per worker
  std::mutex torrentsMutex;
  std::vector<Torrent> torrents;
  std::mutex heldMutex; // the bytes held, their limit and the observers waiting
  int64_t held = 0;
  int64_t heldLimit = HELD_BYTES_FLOOR;
  std::vector<std::weak_ptr<lt::disk_observer>> observers;
  std::mutex postMutex; // stopping is set under it too: nothing is posted once it is
  bool stopping = false;
  std::vector<std::thread> workers;
  // The worker's own batch of finished handlers; null on other threads.
  static thread_local std::vector<std::function<void()>> *batch;
};
thread_local std::vector<std::function<void()>> *ZvdDiskIo::batch = nullptr;
} // namespace

lt::disk_io_constructor_type zvd_disk_io_constructor(std::shared_ptr<ZvdDiskRegistry> registry, int threads)
{
  return [registry, threads](lt::io_context &ioc, const lt::settings_interface &settings, lt::counters &) {
    return std::unique_ptr<lt::disk_interface>(new ZvdDiskIo(ioc, settings, registry, threads));
  };
}
