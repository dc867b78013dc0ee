! Asks libvantrel for Phi_l^beta(chi) and dPhi/dchi: at one point, printed as
! `vantrel-inspect phi` prints it, then for every multipole of a list on a
! grid of chi at one (beta, K), as a line-of-sight integral needs them, with
! the values below each multipole's cutoff (l |Phi| under 1e-6) left at 0;
! then the same grid wanted from CHIMAX/2 on, the first multipole whole
! (vantrel_phi_grid_from): the same numbers there (within the accuracy),
! 0 below (neither computed nor wanted).
!   gfortran -I PREFIX/include -o phi_grid phi_grid.f90 -L PREFIX/lib -lvantrel
!   ./phi_grid BETA K CHIMAX L...
program phi_grid
  use, intrinsic :: iso_c_binding
  use, intrinsic :: iso_fortran_env, only: error_unit
  use, intrinsic :: ieee_arithmetic, only: ieee_value, ieee_quiet_nan
  implicit none
  include 'vantrel.f03'

  interface
    integer(c_size_t) function c_strlen(s) bind(c, name='strlen')
      import :: c_size_t, c_ptr
      type(c_ptr), value :: s
    end function c_strlen
  end interface

  integer, parameter :: nchi = 12
  integer(c_int) :: K, status
  integer :: i, j, nl
  real(c_double) :: beta, chimax, chis(nchi)
  integer(c_int), allocatable :: ls(:)
  ! phi(j, i) = Phi_{ls(i)}(chis(j)): the C rows are Fortran columns.
  real(c_double), allocatable, target :: phi(:, :), dphi(:, :), chi_cut(:), from(:, :), dfrom(:, :)
  real(c_double), allocatable :: chi_from(:)
  type(vantrel_phi_t) :: one
  character(len=64) :: arg

  nl = command_argument_count() - 3
  if (nl < 1) then
    write (*, '(a)') 'usage: phi_grid BETA K CHIMAX L...'
    stop 2
  end if
  call get_command_argument(1, arg)
  read (arg, *) beta
  call get_command_argument(2, arg)
  read (arg, *) K
  call get_command_argument(3, arg)
  read (arg, *) chimax
  allocate (ls(nl), phi(nchi, nl), dphi(nchi, nl), chi_cut(nl), from(nchi, nl), dfrom(nchi, nl), &
            chi_from(nl))
  do i = 1, nl
    call get_command_argument(3 + i, arg)
    read (arg, *) ls(i)
  end do
  chis = [(chimax * j / nchi, j = 1, nchi)]

  ! One point: the first multipole at chimax.
  status = vantrel_phi(ls(1), beta, K, chimax, one)
  if (status /= VANTREL_OK) call fail('phi', status)
  write (*, '(a)') 'phi'
  write (*, '(a)') 'l,K,beta,chi,phi,dphi,err'
  write (*, '(i0,a,i0,5(a,a))') ls(1), ',', K, ',', trim(num(beta)), ',', trim(num(chimax)), ',', &
      trim(num(one%phi)), ',', trim(num(one%dphi)), ',', trim(num(one%err))

  ! Every multipole on the grid, zero below its cutoff, on the default threads.
  status = vantrel_phi_grid(beta, K, int(nl, c_size_t), ls, int(nchi, c_size_t), chis, phi, &
                            c_loc(dphi), VANTREL_THRESHOLD_LPHI, VANTREL_EPS_TABLE, c_loc(chi_cut), 0)
  if (status /= VANTREL_OK) call fail('phi_grid', status)
  write (*, '(a)') 'grid'
  write (*, '(a)') 'l,chi_cut'
  do i = 1, nl
    write (*, '(i0,a,a)') ls(i), ',', trim(num(chi_cut(i)))
  end do
  call print_grid(phi, dphi)

  ! Every multipole but the first (NaN: the whole row) from chimax/2 on, on
  ! one thread.
  chi_from = chimax / 2
  chi_from(1) = ieee_value(chimax, ieee_quiet_nan)
  status = vantrel_phi_grid_from(beta, K, int(nl, c_size_t), ls, int(nchi, c_size_t), chis, from, &
                                 c_loc(dfrom), VANTREL_THRESHOLD_LPHI, VANTREL_EPS_TABLE, c_null_ptr, 1, &
                                 chi_from)
  if (status /= VANTREL_OK) call fail('phi_grid_from', status)
  write (*, '(a)') 'from'
  call print_grid(from, dfrom)

contains

  ! A grid as CSV lines l,chi,phi,dphi, one multipole after another.
  subroutine print_grid(f, d)
    real(c_double), intent(in) :: f(:, :), d(:, :)
    integer :: i, j
    write (*, '(a)') 'l,chi,phi,dphi'
    do i = 1, nl
      do j = 1, nchi
        write (*, '(i0,3(a,a))') ls(i), ',', trim(num(chis(j))), ',', trim(num(f(j, i))), ',', &
            trim(num(d(j, i)))
      end do
    end do
  end subroutine print_grid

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
end program phi_grid
