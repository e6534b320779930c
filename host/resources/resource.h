// Resource identifiers of ferro_lock.exe.
#define IDI_APP_ICON 101
