// The minidump files our crash handler writes: the "MDMP" layout (header, stream directory, streams addressed by
// file offsets, "RVA"s), little-endian, with this subset of streams, in this order:
//
//   SystemInfo (7)      x86-64, Linux, processor count, CPUID vendor, family, model, stepping and feature bits,
//                       kernel version numbers; the CSD text is the kernel's release and version line.
//   Exception (6)       the dumped thread's id; ExceptionCode = signal number, ExceptionFlags = the signal's si_code,
//                       ExceptionAddress = the fault address (si_addr); an explicit dump has code 0 and the
//                       instruction pointer as its address. ThreadContext points at the thread's registers.
//   ThreadList (3)      one thread, the dumped one: its registers (MDRawContextAMD64: control, integer, segment and
//                       FXSAVE floating-point state) and up to 256 KiB of its stack from just below the stack
//                       pointer upwards.
//   MemoryList (5)      the same stack range.
//   ModuleList (4)      every file of /proc/self/maps with an executable mapping: base (its first mapping), size
//                       (to the end of its last mapping), path as UTF-16 MINIDUMP_STRING; no version or debug records.
//   LinuxMaps (0x47670009) the text of /proc/self/maps as read at the time of the dump (at most 256 KiB).
//   AssertionInfo (0x47670002) only in explicit dumps given a record: MDRawAssertionInfo.
//
// Structures are packed to 4 bytes, as in the format's own definitions.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace crashdump
{
constexpr uint32_t MD_HEADER_SIGNATURE = 0x504d444d; // "MDMP"
constexpr uint32_t MD_HEADER_VERSION = 0x0000a793;

enum MDStreamType : uint32_t
{
  MD_THREAD_LIST_STREAM = 3,
  MD_MODULE_LIST_STREAM = 4,
  MD_MEMORY_LIST_STREAM = 5,
  MD_EXCEPTION_STREAM = 6,
  MD_SYSTEM_INFO_STREAM = 7,
  MD_ASSERTION_INFO_STREAM = 0x47670002,
  MD_LINUX_MAPS_STREAM = 0x47670009,
};

constexpr uint16_t MD_CPU_ARCHITECTURE_AMD64 = 9;
constexpr uint32_t MD_OS_LINUX = 0x8201;
constexpr uint32_t MD_CONTEXT_AMD64 = 0x00100000;
constexpr uint32_t MD_CONTEXT_AMD64_CONTROL = MD_CONTEXT_AMD64 | 0x1;
constexpr uint32_t MD_CONTEXT_AMD64_INTEGER = MD_CONTEXT_AMD64 | 0x2;
constexpr uint32_t MD_CONTEXT_AMD64_SEGMENTS = MD_CONTEXT_AMD64 | 0x4;
constexpr uint32_t MD_CONTEXT_AMD64_FLOATING_POINT = MD_CONTEXT_AMD64 | 0x8;
constexpr uint32_t MD_CONTEXT_AMD64_FULL =
  MD_CONTEXT_AMD64_CONTROL | MD_CONTEXT_AMD64_INTEGER | MD_CONTEXT_AMD64_SEGMENTS | MD_CONTEXT_AMD64_FLOATING_POINT;

#pragma pack(push, 4)
struct MDRawHeader
{
  uint32_t signature;
  uint32_t version;
  uint32_t stream_count;
  uint32_t stream_directory_rva;
  uint32_t checksum;
  uint32_t time_date_stamp; // seconds since the Unix epoch
  uint64_t flags;
};

struct MDLocationDescriptor
{
  uint32_t data_size;
  uint32_t rva;
};

struct MDRawDirectory
{
  uint32_t stream_type;
  MDLocationDescriptor location;
};

struct MDMemoryDescriptor
{
  uint64_t start_of_memory_range;
  MDLocationDescriptor memory;
};

struct MDRawThread
{
  uint32_t thread_id;
  uint32_t suspend_count;
  uint32_t priority_class;
  uint32_t priority;
  uint64_t teb;
  MDMemoryDescriptor stack;
  MDLocationDescriptor thread_context;
};

struct MDException
{
  uint32_t exception_code;
  uint32_t exception_flags;
  uint64_t exception_record;
  uint64_t exception_address;
  uint32_t number_parameters;
  uint32_t unused_alignment;
  uint64_t exception_information[15];
};

struct MDRawExceptionStream
{
  uint32_t thread_id;
  uint32_t alignment;
  MDException exception_record;
  MDLocationDescriptor thread_context;
};

struct MDCPUInformationX86
{
  uint32_t vendor_id[3];
  uint32_t version_information;
  uint32_t feature_information;
  uint32_t amd_extended_cpu_features;
};

struct MDRawSystemInfo
{
  uint16_t processor_architecture;
  uint16_t processor_level;    // family
  uint16_t processor_revision; // model << 8 | stepping
  uint8_t number_of_processors;
  uint8_t product_type;
  uint32_t major_version;
  uint32_t minor_version;
  uint32_t build_number;
  uint32_t platform_id;
  uint32_t csd_version_rva;
  uint16_t suite_mask;
  uint16_t reserved2;
  MDCPUInformationX86 cpu;
};

struct MDVSFixedFileInfo
{
  uint32_t words[13];
};

struct MDRawModule
{
  uint64_t base_of_image;
  uint32_t size_of_image;
  uint32_t checksum;
  uint32_t time_date_stamp;
  uint32_t module_name_rva;
  MDVSFixedFileInfo version_info;
  MDLocationDescriptor cv_record;
  MDLocationDescriptor misc_record;
  uint64_t reserved0;
  uint64_t reserved1;
};

struct MDUInt128
{
  uint64_t low, high;
};

struct MDRawContextAMD64
{
  uint64_t p1_home, p2_home, p3_home, p4_home, p5_home, p6_home;
  uint32_t context_flags;
  uint32_t mx_csr;
  uint16_t cs, ds, es, fs, gs, ss;
  uint32_t eflags;
  uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
  uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
  uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
  uint64_t rip;
  uint8_t flt_save[512]; // the FXSAVE area
  MDUInt128 vector_register[26];
  uint64_t vector_control;
  uint64_t debug_control;
  uint64_t last_branch_to_rip;
  uint64_t last_branch_from_rip;
  uint64_t last_exception_to_rip;
  uint64_t last_exception_from_rip;
};

// Expression, function and file in UTF-16 (zero-terminated within their 128 units), the source line, a type.
struct MDRawAssertionInfo
{
  uint16_t expression[128];
  uint16_t function[128];
  uint16_t file[128];
  uint32_t line;
  uint32_t type;
};
#pragma pack(pop)

static_assert(sizeof(MDRawHeader) == 32);
static_assert(sizeof(MDRawDirectory) == 12);
static_assert(sizeof(MDMemoryDescriptor) == 16);
static_assert(sizeof(MDRawThread) == 48);
static_assert(sizeof(MDException) == 152);
static_assert(sizeof(MDRawExceptionStream) == 168);
static_assert(sizeof(MDRawSystemInfo) == 56);
static_assert(sizeof(MDRawModule) == 108);
static_assert(sizeof(MDRawContextAMD64) == 1232);
static_assert(offsetof(MDRawContextAMD64, flt_save) == 256);
static_assert(sizeof(MDRawAssertionInfo) == 776);
} // namespace crashdump
