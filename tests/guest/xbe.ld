/* Test titles: headers at the XBE base, code and data after them.
   --defsym XBE_BASE=addr moves the base (0x10000), --defsym XBE_CODE=addr
   the first section (base + 0x2000: room for the headers of 64 sections).
   .kthunk, the kernel thunk table, comes last: the slots of every import
   (kthunk_<name>, sorted by name) and the zero terminator. */
ENTRY(guest_entry)

__xbe_base = DEFINED(XBE_BASE) ? XBE_BASE : 0x10000;

SECTIONS
{
  . = DEFINED(XBE_CODE) ? XBE_CODE : __xbe_base + 0x2000;
  .text : { *(.text.entry) *(.text .text.*) }
  . = ALIGN(0x1000);
  .rdata : { *(.rodata .rodata.*) }
  . = ALIGN(0x1000);
  .data : { *(.data .data.*) }
  . = ALIGN(0x1000);
  .bss : { *(.bss .bss.*) *(COMMON) }
  . = ALIGN(0x1000);
  .kthunk : { KEEP(*(SORT_BY_NAME(.kthunk.*))) LONG(0) }
  /DISCARD/ : { *(.eh_frame) *(.eh_frame_hdr) *(.note .note.*) *(.comment) }
}
