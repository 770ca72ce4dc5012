// The process entry point: everything else lives in the core.
namespace vorn {
int main(int argc, char** argv, char** envp);
}

int main(int argc, char** argv, char** envp) { return vorn::main(argc, argv, envp); }
