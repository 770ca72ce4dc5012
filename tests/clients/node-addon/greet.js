// Loads the addon named on the command line and prints its greeting.
console.log(require(process.argv[2]).greet());
