/* placeholder for a subsystem that has no sources yet */
typedef int vorn_empty_unit;
