"""The README's example runs and prints the methods and instructions of a compiled class."""

import re
import shutil
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def test_readme_example_runs(java_home, tmp_path, monkeypatch, capsys):
    example = re.search(r"## Example.*?```python\n(.*?)```", (ROOT / "README.md").read_text(), re.S)
    shutil.copy(ROOT / "tests/fixtures/java/basic/fixtures/Hello.java", tmp_path)
    subprocess.run([str(java_home / "bin" / "javac"), "Hello.java"], cwd=tmp_path, check=True)
    monkeypatch.chdir(tmp_path)
    exec(example.group(1), {})
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == "<init>(Ljava/lang/String;)V"
    assert "main([Ljava/lang/String;)V" in lines
    assert "     1: invokespecial" in lines


def test_readme_editing_example_lowers_a_class_the_jvm_verifies(java_home, tmp_path, monkeypatch,
                                                              capsys):
    example = re.search(r"## Editing and verifying.*?```python\n(.*?)```",
                        (ROOT / "README.md").read_text(), re.S)
    shutil.copy(ROOT / "tests/fixtures/java/basic/fixtures/Hello.java", tmp_path)
    subprocess.run([str(java_home / "bin" / "javac"), "-d", ".", "Hello.java"], cwd=tmp_path,
                   check=True)
    monkeypatch.chdir(tmp_path / "fixtures")
    exec(example.group(1), {})
    assert capsys.readouterr().out.splitlines() == ["[]", "[]"]
    javap = subprocess.run([str(java_home / "bin" / "javap"), "-p", "-cp", str(tmp_path),
                            "fixtures.Hello"], check=True, capture_output=True, text=True).stdout
    assert "public java.lang.String greet(java.lang.String);" in javap
    run = subprocess.run([str(java_home / "bin" / "java"), "-Xverify:all", "-cp", str(tmp_path),
                          "fixtures.Hello", "there"], check=True, capture_output=True, text=True)
    assert run.stdout == "hello, there\n"


def test_readme_jar_example_rewrites_a_jar_that_runs(java_home, tmp_path, monkeypatch):
    example = re.search(r"## Rewriting a jar.*?```python\n(.*?)```", (ROOT / "README.md").read_text(),
                        re.S)
    shutil.copy(ROOT / "tests/fixtures/java/basic/fixtures/Hello.java", tmp_path)
    bin_dir = java_home / "bin"
    subprocess.run([str(bin_dir / "javac"), "-d", ".", "Hello.java"], cwd=tmp_path, check=True)
    subprocess.run([str(bin_dir / "jar"), "cf", "hello.jar", "fixtures/Hello.class"], cwd=tmp_path,
                   check=True)
    monkeypatch.chdir(tmp_path)
    exec(example.group(1), {})
    javap = subprocess.run([str(bin_dir / "javap"), "-cp", "serializable.jar", "fixtures.Hello"],
                           check=True, capture_output=True, text=True).stdout
    assert "public class fixtures.Hello implements java.io.Serializable {" in javap
    run = subprocess.run([str(bin_dir / "java"), "-Xverify:all", "-cp", "serializable.jar",
                          "fixtures.Hello", "there"], check=True, capture_output=True, text=True)
    assert run.stdout == "hello, there\n"
