/* Linker script addition: SQLite's code and constants after everyone else's, so that a program that links the record store but does not open it at start (a board's GET) touches the same compact pages as one without it. */
SECTIONS
{
  .text.store : { *libsqlite3*.a:*(.text .text.*) }
}
INSERT AFTER .text;
SECTIONS
{
  .rodata.store : { *libsqlite3*.a:*(.rodata .rodata.*) }
}
INSERT AFTER .rodata;
