! Asks libvantrel for the exact cutoff at one point and for the same point
! interpolated from a table, and prints each as `vantrel-inspect cutoff` and
! `vantrel-inspect query` do: a header line and one row, 17 significant digits.
!   gfortran -I PREFIX/include -o cutoff_query cutoff_query.f90 -L PREFIX/lib -lvantrel
!   ./cutoff_query L BETA K TABLE
program cutoff_query
  use, intrinsic :: iso_c_binding
  use, intrinsic :: iso_fortran_env, only: error_unit
  implicit none
  include 'vantrel.f03'

  interface
    integer(c_size_t) function c_strlen(s) bind(c, name='strlen')
      import :: c_size_t, c_ptr
      type(c_ptr), value :: s
    end function c_strlen
  end interface

  integer(c_int) :: l, K, status
  real(c_double) :: beta
  type(vantrel_cutoff_t) :: exact, interpolated
  type(c_ptr) :: table
  character(len=4096) :: arg, path

  if (command_argument_count() /= 4) then
    write (*, '(a)') 'usage: cutoff_query L BETA K TABLE'
    stop 2
  end if
  call get_command_argument(1, arg)
  read (arg, *) l
  call get_command_argument(2, arg)
  read (arg, *) beta
  call get_command_argument(3, arg)
  read (arg, *) K
  call get_command_argument(4, path)

  ! The exact cutoff at the table's threshold, l Phi = 1e-6.
  status = vantrel_cutoff(l, beta, K, VANTREL_EPS_TABLE, exact)
  if (status /= VANTREL_OK) call fail('cutoff', status)
  write (*, '(a)') 'cutoff'
  call print_row(exact)

  ! The same point interpolated from the table.
  status = vantrel_table_open(trim(path)//c_null_char, table)
  if (status /= VANTREL_OK) call fail(trim(path), status)
  status = vantrel_table_cutoff(table, l, beta, K, interpolated)
  call vantrel_table_close(table)
  if (status /= VANTREL_OK) call fail('query', status)
  write (*, '(a)') 'query'
  call print_row(interpolated)

contains

  ! l,K,beta,x,D,r,err with r = exp(x)/beta, the cutoff radius.
  subroutine print_row(c)
    type(vantrel_cutoff_t), intent(in) :: c
    write (*, '(a)') 'l,K,beta,x,D,r,err'
    write (*, '(i0,a,i0,5(a,a))') l, ',', K, ',', trim(num(beta)), ',', trim(num(c%x)), ',', &
        trim(num(c%D)), ',', trim(num(exp(c%x)/beta)), ',', trim(num(c%err))
  end subroutine print_row

  function num(v) result(s)
    real(c_double), intent(in) :: v
    character(len=24) :: s
    write (s, '(es24.16e3)') v
    s = adjustl(s)
  end function num

  ! The library's text for a status on standard error, and exit status 1.
  subroutine fail(what, status)
    character(len=*), intent(in) :: what
    integer(c_int), intent(in) :: status
    type(c_ptr) :: text
    character(kind=c_char), pointer :: chars(:)
    text = vantrel_strerror(status)
    call c_f_pointer(text, chars, [c_strlen(text)])
    write (error_unit, '(a,a,*(a))') what, ': ', chars
    stop 1
  end subroutine fail
end program cutoff_query
