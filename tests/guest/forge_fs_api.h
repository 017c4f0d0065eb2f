/* The plugin API's file calls as the test plugins import them. */
#ifndef FORGE_FS_API_H
#define FORGE_FS_API_H
/* The mount name comes without a separator, so callers append ":/" and the file's path themselves. */
extern const char *forge_fs_getRomFsMountPoint(void);
extern const char *forge_fs_getSaveDataMountPoint(void);
extern int forge_fs_fileExists(const char *path);
/* Nonzero means success, as for the size, read and mount calls, unlike nn::fs results, where 0 is
   success. */
extern int forge_fs_openFile(const char *path, int mode, unsigned *handle);
extern int forge_fs_getFileSize(unsigned handle, long long *size);
extern int forge_fs_readFile(unsigned handle, long long offset, void *buffer, unsigned size);
extern void forge_fs_closeFile(unsigned handle);
extern int forge_fs_mountSaveData(void);
extern void forge_fs_unmountSaveData(void);
#endif
