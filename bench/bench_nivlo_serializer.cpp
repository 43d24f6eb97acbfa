// The script serializer: writeobject and readobject of a nested value of about 10 MB (records with the same
// string keys, arrays of integers and floats, strings) to and from a blob, in MB/s of the serialized stream,
// against memcpy of as many bytes and msgpack-c packing and unpacking the same tree. And 10^7 single-byte
// writen calls into a blob from a script, and the blob's native one-byte writes, against
// std::vector<uint8_t>::push_back.
#include "bench_ratio.h"
#include <msgpack.h>
#include <sqstdlib/sqstdblob.h>
#include <sqstdlib/sqstdblobimpl.h>
#include <sqstdlib/sqstdserialize.h>
#include <sqvm.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
// The script tree and the msgpack tree are both built from this many records, so changing it
// resizes both sides of the ratios together.
constexpr int RECORDS = 120000;
// All three byte-writing benchmarks use this count for their loop and for their items per second.
constexpr int WRITEN_COUNT = 10000000;

// One record of the tree, as native data for msgpack.
struct Record
{
  int64_t id;
  // The lengths of counts and pos are repeated as the literals 4 and 3 in pack_tree, so a change
  // here needs one there.
  int64_t counts[4];
  float pos[3];
  std::string name;
  std::string tag;
};

// Everything is computed from the index, so separate calls give equal trees. Record 2 has id 74,
// counts {2, 6, -2, 100002}, pos about {1.0, 0.6, -1.7} and the tag "even".
std::vector<Record> make_records()
{
  std::vector<Record> out;
  for (int i = 0; i < RECORDS; i++)
    out.push_back(Record{i * 37, {i, i * 3, -i, 100000 + i}, {float(i) * 0.5f, float(i) * 0.25f + 0.1f, -1.7f},
      "record name number " + std::to_string(i), i % 2 ? "odd" : "even"});
  return out;
}

// The length -1 makes the VM measure the zero-terminated key itself.
void push_key(HSRAVODIZVM v, const char *key) { sq_pushstring(v, key, -1); }

// The same tree as script values: an array of tables, left on the stack.
void push_tree(HSRAVODIZVM v, const std::vector<Record> &records)
{
  sq_newarray(v, 0);
  for (const Record &r : records)
  {
    sq_newtable(v);
    push_key(v, "id");
    sq_pushinteger(v, r.id);
    // With key and value on top the table sits at -3. The call pops both, which leaves the table
    // on top for the next field.
    sq_newslot(v, -3, SQFalse);
    push_key(v, "counts");
    sq_newarray(v, 0);
    for (int64_t c : r.counts)
    {
      sq_pushinteger(v, c);
      // The array is just below the number, and the append pops the number again.
      sq_arrayappend(v, -2);
    }
    sq_newslot(v, -3, SQFalse);
    push_key(v, "pos");
    sq_newarray(v, 0);
    for (float f : r.pos)
    {
      sq_pushfloat(v, f);
      sq_arrayappend(v, -2);
    }
    sq_newslot(v, -3, SQFalse);
    push_key(v, "name");
    sq_pushstring(v, r.name.c_str(), SQInteger(r.name.size()));
    sq_newslot(v, -3, SQFalse);
    push_key(v, "tag");
    sq_pushstring(v, r.tag.c_str(), SQInteger(r.tag.size()));
    sq_newslot(v, -3, SQFalse);
    // The finished table moves into the outer array, which is then on top for the next record.
    sq_arrayappend(v, -2);
  }
}

// msgpack-c writes a string as a header with the length and then the bare bytes, so both calls
// must be given the same length.
void pack_key(msgpack_packer *pk, const char *key)
{
  const size_t n = strlen(key);
  msgpack_pack_str(pk, n);
  msgpack_pack_str_body(pk, key, n);
}

void pack_tree(msgpack_packer *pk, const std::vector<Record> &records)
{
  msgpack_pack_array(pk, records.size());
  for (const Record &r : records)
  {
    // A msgpack map gives its pair count up front and has no end mark, so this 5 must equal the
    // number of key and value pairs packed below.
    msgpack_pack_map(pk, 5);
    pack_key(pk, "id");
    msgpack_pack_int64(pk, r.id);
    pack_key(pk, "counts");
    msgpack_pack_array(pk, 4);
    for (int64_t c : r.counts)
      msgpack_pack_int64(pk, c);
    pack_key(pk, "pos");
    msgpack_pack_array(pk, 3);
    for (float f : r.pos)
      msgpack_pack_float(pk, f);
    pack_key(pk, "name");
    msgpack_pack_str(pk, r.name.size());
    msgpack_pack_str_body(pk, r.name.data(), r.name.size());
    pack_key(pk, "tag");
    msgpack_pack_str(pk, r.tag.size());
    msgpack_pack_str_body(pk, r.tag.data(), r.tag.size());
  }
}

// A VM holding the tree and a blob with its serialized form.
struct Setup
{
  // Serializes the tree once up front, so that the blob already has its content and its length for
  // whichever benchmark runs first.
  Setup()
  {
    v = sq_open(1024);
    push_tree(v, make_records());
    // This takes no reference. The stack slot keeps the tree alive, so nothing may pop it while
    // the Setup lives.
    sq_getstackobj(v, -1, &tree);
    blob = SQBlob::Create(sq_getallocctx(v), 0);
    if (SQ_FAILED(sqstd_serialize_object_to_stream(v, blob, SQObjectPtr(tree), SQObjectPtr())))
      abort();
  }
  ~Setup()
  {
    // The blob was created with the VM's allocation context, so it goes before the VM is closed.
    SQBlob::Destroy(blob);
    sq_close(v);
  }
  HSRAVODIZVM v;
  HSQOBJECT tree{};
  SQBlob *blob;
};

Setup &setup()
{
  // Built on first use, before the caller's timed loop starts, and then shared by the serializer,
  // memcpy and msgpack benchmarks.
  static Setup s;
  return s;
}

void BM_SerializerWrite(benchmark::State &state)
{
  Setup &s = setup();
  const SQObjectPtr tree(s.tree), none;
  for (auto _ : state)
  {
    // Without the rewind each pass would write after the previous one, and Len(), the basis of
    // every MB/s figure here, would grow with the iterations.
    s.blob->Seek(0, SQ_SEEK_SET);
    if (SQ_FAILED(sqstd_serialize_object_to_stream(s.v, s.blob, tree, none)))
      state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * s.blob->Len());
}
BENCHMARK(BM_SerializerWrite)->Unit(benchmark::kMillisecond);

void BM_SerializerRead(benchmark::State &state)
{
  Setup &s = setup();
  const SQObjectPtr none;
  for (auto _ : state)
  {
    s.blob->Seek(0, SQ_SEEK_SET);
    const SQInteger top = sq_gettop(s.v);
    if (SQ_FAILED(sqstd_deserialize_object_from_stream(s.v, s.blob, none)))
      state.SkipWithError("read failed");
    // Drops what the read left on the stack but keeps the setup's tree below it. Letting go of the
    // rebuilt values is thus part of the timed pass.
    sq_settop(s.v, top);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * s.blob->Len());
}
BENCHMARK(BM_SerializerRead)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State &state)
{
  Setup &s = setup();
  std::vector<uint8_t> target(size_t(s.blob->Len()));
  for (auto _ : state)
  {
    memcpy(target.data(), s.blob->GetBuf(), target.size());
    benchmark::DoNotOptimize(target.data());
    // Together with the escaped pointer this tells the compiler that the copied bytes may be read,
    // so it cannot drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * s.blob->Len());
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// msgpack's figures are in MB/s of our serialized stream too, so that the two sides count the same work.
void BM_MsgpackPack(benchmark::State &state)
{
  Setup &s = setup();
  const std::vector<Record> records = make_records();
  msgpack_sbuffer buf;
  msgpack_sbuffer_init(&buf);
  msgpack_packer pk;
  msgpack_packer_init(&pk, &buf, msgpack_sbuffer_write);
  for (auto _ : state)
  {
    // Clearing resets the size and keeps the memory, so later passes pack into a buffer that has
    // already grown.
    msgpack_sbuffer_clear(&buf);
    pack_tree(&pk, records);
  }
  state.counters["packed_bytes"] = double(buf.size);
  msgpack_sbuffer_destroy(&buf);
  state.SetBytesProcessed(int64_t(state.iterations()) * s.blob->Len());
}
BENCHMARK(BM_MsgpackPack)->Unit(benchmark::kMillisecond);

void BM_MsgpackUnpack(benchmark::State &state)
{
  Setup &s = setup();
  msgpack_sbuffer buf;
  msgpack_sbuffer_init(&buf);
  msgpack_packer pk;
  msgpack_packer_init(&pk, &buf, msgpack_sbuffer_write);
  pack_tree(&pk, make_records());
  for (auto _ : state)
  {
    msgpack_unpacked result;
    msgpack_unpacked_init(&result);
    // The call moves this offset past what it decoded, so it has to start at 0 on each pass.
    size_t off = 0;
    if (msgpack_unpack_next(&result, buf.data, buf.size, &off) != MSGPACK_UNPACK_SUCCESS)
      state.SkipWithError("unpack failed");
    benchmark::DoNotOptimize(result.data.via.array.size);
    // Frees the zone that holds the decoded tree, so unpacking is timed with its cleanup, as the
    // script read is.
    msgpack_unpacked_destroy(&result);
  }
  msgpack_sbuffer_destroy(&buf);
  state.SetBytesProcessed(int64_t(state.iterations()) * s.blob->Len());
}
BENCHMARK(BM_MsgpackUnpack)->Unit(benchmark::kMillisecond);

// The chunk only returns the function, which keeps compilation out of the timed loop.
const char WRITEN_SCRIPT[] = "return function(b, n) { for (local i = 0; i < n; i++) b.writen(i, 'b') }";

void BM_ScriptWritenBytes(benchmark::State &state)
{
  HSRAVODIZVM v = sq_open(1024);
  sq_pushroottable(v);
  sqstd_register_bloblib(v);
  sq_pop(v, 1);
  if (SQ_FAILED(sq_compile(v, WRITEN_SCRIPT, SQInteger(sizeof(WRITEN_SCRIPT) - 1), "writen.nut", SQFalse, nullptr)))
    abort();
  sq_pushroottable(v);
  sq_call(v, 1, SQTrue, SQFalse);
  // The absolute index of the returned function, used to push it again and to restore the stack.
  const SQInteger fn = sq_gettop(v);
  for (auto _ : state)
  {
    sq_push(v, fn);
    sq_pushroottable(v);
    sq_pushroottable(v);
    sq_pushstring(v, "blob", -1);
    sq_get(v, -2);
    // The lookup replaced the key with the blob class. This removes the root table from beneath
    // it.
    sq_remove(v, -2);
    sq_pushroottable(v);
    sq_call(v, 1, SQTrue, SQFalse); // a new blob
    // sq_call leaves the called object on the stack, so the class is removed from under the new
    // blob.
    sq_remove(v, -2);
    sq_pushinteger(v, WRITEN_COUNT);
    // The 3 counts the root table as this, the blob and the number of writes.
    if (SQ_FAILED(sq_call(v, 3, SQFalse, SQFalse)))
      state.SkipWithError("writen failed");
    sq_settop(v, fn);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * WRITEN_COUNT);
  sq_close(v);
}
BENCHMARK(BM_ScriptWritenBytes)->Unit(benchmark::kMillisecond);

void BM_BlobWriteBytes(benchmark::State &state)
{
  HSRAVODIZVM v = sq_open(1024);
  for (auto _ : state)
  {
    // A new empty blob on each pass, so its growth is timed like that of the empty vector it is
    // compared with.
    SQBlob *b = SQBlob::Create(sq_getallocctx(v), 0);
    for (int i = 0; i < WRITEN_COUNT; i++)
    {
      // Keeps the low byte, so 256 is written as 0.
      const uint8_t byte = uint8_t(i);
      b->Write(&byte, 1);
    }
    benchmark::DoNotOptimize(b->GetBuf());
    SQBlob::Destroy(b);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * WRITEN_COUNT);
  sq_close(v);
}
BENCHMARK(BM_BlobWriteBytes)->Unit(benchmark::kMillisecond);

void BM_VectorPushBack(benchmark::State &state)
{
  for (auto _ : state)
  {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < WRITEN_COUNT; i++)
      bytes.push_back(uint8_t(i));
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * WRITEN_COUNT);
}
BENCHMARK(BM_VectorPushBack)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  // Each row names a ratio and the two registered benchmarks it compares, so renaming a benchmark
  // means changing its row.
  return bench_main_with_ratios(argc, argv,
    {{"serializer_write_vs_memcpy", "BM_SerializerWrite", "BM_Memcpy"},
      {"serializer_read_vs_memcpy", "BM_SerializerRead", "BM_Memcpy"},
      {"serializer_write_vs_msgpack_pack", "BM_SerializerWrite", "BM_MsgpackPack"},
      {"serializer_read_vs_msgpack_unpack", "BM_SerializerRead", "BM_MsgpackUnpack"},
      {"script_writen_vs_push_back", "BM_ScriptWritenBytes", "BM_VectorPushBack"},
      {"blob_write_vs_push_back", "BM_BlobWriteBytes", "BM_VectorPushBack"}});
}
