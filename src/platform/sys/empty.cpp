// Placeholder translation unit until the first POSIX adapter lands.
