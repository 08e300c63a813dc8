// One fallible call of each form the check must read: dropped unseen
// (over two lines), and marked.
bool read_it(int a,
             std::string& error);
[[nodiscard]] bool
checked(std::string& error);
